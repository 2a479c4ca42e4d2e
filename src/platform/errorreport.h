#pragma once

#include <QString>
#include <functional>

// The two ways the program tells the operator about a failure: the modal error message box
// (error icon, one OK button) and the application's general error report for failures that
// no handler caught. The windows install handlers that show real boxes; without them the
// texts go to standard error, and tests install recorders.
namespace ErrorReport {

using Handler = std::function<void(const QString &text)>;

// Returns once the operator has closed the box.
void showErrorBox(const QString &text);
void reportGeneralError(const QString &text);

// Each returns the handler it replaces.
Handler setErrorBoxHandler(Handler handler);
Handler setGeneralErrorHandler(Handler handler);

} // namespace ErrorReport
