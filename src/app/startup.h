#pragma once

#include "app/main_window.h"
#include "platform/error_reporter.h"

#include <QString>
#include <memory>

class QApplication;
class AboutDialog;
class EventLog;
class LiveSettings;
class PropertiesDialog;

// Applies the visual style "Aqua Light Slate" from the resources; says so in an error box
// and keeps the default look when it is missing.
bool applyVisualStyle(QApplication &application, ErrorReporter *errors);

// The application folder: the executable's folder, read-only or not, except for an installed
// program (the executable in the install prefix's binary folder), which keeps its files in a
// per-user data folder.
QString applicationFolderFor(const QString &executableFolder, const QString &installBinDir);
// The same for this process and the install prefix it was built for; works before any
// application object exists.
QString chooseApplicationFolder();

// Drops the few messages Qt prints on standard error about set-ups that are normal for this
// program (no XDG_RUNTIME_DIR, a platform plugin without window size hints); every other
// message goes where it went before.
void silenceHarmlessQtMessages();

// Shows the modal error boxes and the general error report as real message boxes.
class MessageBoxReporter : public ErrorReporter
{
public:
    void showErrorBox(const QString &text) override;
    void reportGeneralError(const QString &text) override;

    // The text of the latest box, for a run that has to say why it did not play.
    QString lastText() const { return m_lastText; }

private:
    QString m_lastText;
};

// The program's windows and data modules, created in start-up order and destroyed in reverse.
// The event log object exists first so that the links can hold it; it stays switched off
// until the main window's first activation, so nothing logged before then is kept. The live
// settings come next: the main window's link follows them from the moment the settings file
// is read, right after the main window is built. The About box and the Properties dialog are
// built when first asked for and then live to the end, so what they hold survives between
// showings.
class Program
{
public:
    explicit Program(const QString &applicationFolder, RunTimings timings = {},
                     ErrorReporter *errors = nullptr);
    ~Program();

    // Shows the main window with its stored placement; its first activation switches event
    // logging on.
    void showMainWindow();
    // Orderly exit: what the event log still holds is written, writers are waited for.
    bool shutdown(int timeoutMs = 5000);

    // The two dialogs, built on first use.
    AboutDialog *aboutDialog();
    PropertiesDialog *propertiesDialog();

    std::unique_ptr<EventLog> eventLog;
    std::unique_ptr<LiveSettings> settings;
    std::unique_ptr<MainWindow> mainWindow;

private:
    std::unique_ptr<AboutDialog> m_about;
    std::unique_ptr<PropertiesDialog> m_properties;
    QString m_iniFileName;
    ErrorReporter *m_errors = nullptr;
};
