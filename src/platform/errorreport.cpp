/*
 * Sends each kind of failure text through its own replaceable handler, which starts out as a
 * printer to standard error.
 */
#include "errorreport.h"

#include <cstdio>
#include <utility>

namespace {

void printToStandardError(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// A function-local static is built on first use, so a report made during another file's static
// initialisation still finds a handler.
ErrorReport::Handler &errorBoxHandler()
{
    static ErrorReport::Handler handler = printToStandardError;
    return handler;
}

ErrorReport::Handler &generalErrorHandler()
{
    static ErrorReport::Handler handler = printToStandardError;
    return handler;
}

} // namespace

void ErrorReport::showErrorBox(const QString &text)
{
    errorBoxHandler()(text);
}

void ErrorReport::reportGeneralError(const QString &text)
{
    generalErrorHandler()(text);
}

ErrorReport::Handler ErrorReport::setErrorBoxHandler(Handler handler)
{
    // An empty handler puts the printer back, so showErrorBox never calls an empty std::function,
    // which would throw.
    return std::exchange(errorBoxHandler(), handler ? std::move(handler) : printToStandardError);
}

ErrorReport::Handler ErrorReport::setGeneralErrorHandler(Handler handler)
{
    return std::exchange(generalErrorHandler(),
                         handler ? std::move(handler) : printToStandardError);
}
