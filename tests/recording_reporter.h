#pragma once

#include "platform/error_reporter.h"

#include <QStringList>

// Records the error boxes and general error reports it is given instead of showing them.
class RecordingReporter : public ErrorReporter
{
public:
    void showErrorBox(const QString &text) override { boxes.append(text); }
    void reportGeneralError(const QString &text) override { generalErrors.append(text); }

    QStringList boxes;
    QStringList generalErrors;
};
