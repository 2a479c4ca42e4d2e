#pragma once

#include "app/main_window.h"
#include "core/play_session.h"
#include "platform/error_reporter.h"

#include <QString>
#include <QStringList>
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
// program (the executable in the install prefix's binary folder; on Windows, under Program
// Files), which keeps its files in a per-user data folder.
QString applicationFolderFor(const QString &executableFolder, const QString &installBinDir);
// The same for this process and the install prefix it was built for; works before any
// application object exists.
QString chooseApplicationFolder();

// Makes the toolkit's shared worker threads (it draws with them) at once and keeps them for
// the whole run: a thread made later needs a wake-up descriptor, and with the descriptors used
// up the toolkit ends the process instead of failing one call. Needs the application object.
void keepToolkitThreads();

// Drops the few messages Qt prints on standard error about set-ups that are normal for this
// program (no XDG_RUNTIME_DIR, a platform plugin without window size hints); every other
// message goes where it went before.
void silenceHarmlessQtMessages();

// Whether a window could be shown at all: a platform is named (QT_QPA_PLATFORM or -platform)
// or the process is in a desktop session (a display on Linux, the user's window station on
// Windows). arguments are the whole command line.
bool displayAvailable(const QStringList &arguments);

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

// The program's data modules and windows, created in start-up order and destroyed in reverse.
// The event log object exists first so that the links can hold it; it stays switched off
// until the session's start-up step (the main window's first activation, or at once without a
// window), so nothing logged before then is kept. The live settings come next, then the play
// session, whose primary link follows them from the moment the settings file is read, right
// after the main window is built. Without a window (Face::Headless) no widget is built at all
// and the program needs only a QCoreApplication. The About box and the Properties dialog are
// built when first asked for and then live to the end, so what they hold survives between
// showings.
class Program
{
public:
    enum class Face { Windows, Headless };

    explicit Program(const QString &applicationFolder, RunTimings timings = {},
                     ErrorReporter *errors = nullptr, Face face = Face::Windows);
    ~Program();

    // Shows the main window with its stored placement; its first activation starts the
    // session (event logging on). Without a window the session starts at once.
    void start();
    // Orderly exit: what the event log still holds is written, writers are waited for.
    bool shutdown(int timeoutMs = 5000);

    // The two dialogs, built on first use; none without a window.
    AboutDialog *aboutDialog();
    PropertiesDialog *propertiesDialog();

    std::unique_ptr<EventLog> eventLog;
    std::unique_ptr<LiveSettings> settings;
    std::unique_ptr<PlaySession> session;
    std::unique_ptr<MainWindow> mainWindow; // null without a window

private:
    std::unique_ptr<AboutDialog> m_about;
    std::unique_ptr<PropertiesDialog> m_properties;
    QString m_iniFileName;
    ErrorReporter *m_errors = nullptr;
};
