/*
 * Prints each text as one line in the local 8-bit encoding; without a box, showErrorBox returns
 * without waiting for anyone.
 */
#include "error_reporter.h"

#include <cstdio>

void ErrorReporter::showErrorBox(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void ErrorReporter::reportGeneralError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

ErrorReporter *ErrorReporter::standardError()
{
    static ErrorReporter reporter;
    return &reporter;
}
