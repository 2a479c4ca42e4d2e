#pragma once

#include <QString>

// The two ways the program tells the operator about a failure: the modal error message box
// (error icon, one OK button) and the application's general error report for failures that
// no handler caught. The windows are given a reporter that shows real boxes; code given none
// writes the texts to standard error, and tests give recorders.
class ErrorReporter
{
public:
    virtual ~ErrorReporter() = default;

    // Returns once the operator has closed the box.
    virtual void showErrorBox(const QString &text);
    virtual void reportGeneralError(const QString &text);

    // The reporter for code that was given none: standard error.
    static ErrorReporter *standardError();
    // reporter itself, or standardError() for none.
    static ErrorReporter *orStandardError(ErrorReporter *reporter)
    {
        return reporter ? reporter : standardError();
    }
};
