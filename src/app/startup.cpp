#include "startup.h"

#include "app/about_dialog.h"
#include "app/main_window.h"
#include "app/properties_dialog.h"
#include "eventlog/event_log.h"
#include "platform/code_page.h"
#include "platform/desktop_session.h"
#include "platform/error_reporter.h"
#include "platform/program_location.h"
#include "settings/live_settings.h"
#include "settings/rehearsal_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPalette>
#include <QSemaphore>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <utility>

namespace {

// The colours the style's surfaces are drawn with, for every text drawn on them. The sheet
// paints light surfaces; a dark desktop's palette would put light texts on them, so the style
// brings its own, whatever the desktop's. Every text colour here has at least 4.5:1 against
// the surfaces it is drawn on, disabled ones included.
QPalette lightSlatePalette()
{
    const QColor ink(0x10, 0x24, 0x3a);
    const QColor surface(0xe6, 0xeb, 0xf2);
    const QColor muted(0x5a, 0x66, 0x78);
    QPalette palette(QColor(0xdd, 0xe4, 0xee), surface);
    const std::pair<QPalette::ColorRole, QColor> colours[] = {
        {QPalette::WindowText, ink},
        {QPalette::Window, surface},
        {QPalette::Base, Qt::white},
        {QPalette::AlternateBase, QColor(0xee, 0xf2, 0xf7)},
        {QPalette::Text, ink},
        {QPalette::PlaceholderText, QColor(0x5d, 0x6b, 0x80)},
        {QPalette::Button, QColor(0xdd, 0xe4, 0xee)},
        {QPalette::ButtonText, QColor(0x1d, 0x2f, 0x45)},
        {QPalette::BrightText, Qt::white},
        {QPalette::Light, Qt::white},
        {QPalette::Midlight, QColor(0xee, 0xf2, 0xf7)},
        {QPalette::Mid, QColor(0xa9, 0xb7, 0xcc)},
        {QPalette::Dark, QColor(0x7f, 0x93, 0xb0)},
        {QPalette::Shadow, QColor(0x4a, 0x5a, 0x70)},
        {QPalette::Highlight, QColor(0x9f, 0xc3, 0xdc)},
        {QPalette::HighlightedText, ink},
        {QPalette::Link, QColor(0x1a, 0x4f, 0x8a)},
        {QPalette::LinkVisited, QColor(0x5a, 0x3d, 0x8a)},
        {QPalette::ToolTipBase, QColor(0xf2, 0xf5, 0xf9)},
        {QPalette::ToolTipText, ink},
    };
    for (const auto &[role, colour] : colours)
        palette.setColor(role, colour);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, muted);
    // Every role of every group counts as set, so that nothing of the desktop's shows through.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colorRole = QPalette::ColorRole(role);
            if (colorRole != QPalette::NoRole)
                palette.setBrush(group, colorRole, palette.brush(group, colorRole));
        }
    }
    return palette;
}

} // namespace

bool applyVisualStyle(QApplication &application, ErrorReporter *errors)
{
    QFile styleSheet(QStringLiteral(":/styles/aqua_light_slate.qss"));
    if (!styleSheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ErrorReporter::orStandardError(errors)->showErrorBox(
            QStringLiteral("Style 'Aqua Light Slate' not found."));
        return false;
    }
    QApplication::setPalette(lightSlatePalette());
    application.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    return true;
}

QString applicationFolderFor(const QString &executableFolder, const QString &installBinDir)
{
    // An installed program never writes beside itself, not even when run by root; its folder
    // is the per-user local one (the data folder on Linux, %LOCALAPPDATA% rather than the
    // roaming one on Windows). Anywhere else the folder is used as it is: a read-only one gives
    // the working-folder messages.
    if (!ProgramLocation::isInstalledCopy(executableFolder, installBinDir))
        return executableFolder;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString chooseApplicationFolder()
{
    // applicationDirPath() needs the application object; the link does not.
    const QString executableFolder = QCoreApplication::instance()
                                         ? QCoreApplication::applicationDirPath()
                                         : ProgramLocation::executableFolder();
    return applicationFolderFor(executableFolder, QStringLiteral(BREVANTO_INSTALL_BINDIR));
}

namespace {

QtMessageHandler previousMessageHandler = nullptr;

void filterQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt falls back to a private runtime folder and the offscreen plugin simply has no
    // window manager to give size hints to: neither changes anything the program does.
    if (type == QtWarningMsg &&
        (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
         message == QLatin1String("This plugin does not support propagateSizeHints()")))
        return;
    previousMessageHandler(type, context, message);
}

} // namespace

void keepToolkitThreads()
{
    // Two are plenty for a window of this size; each costs one descriptor for good.
    constexpr int Threads = 2;
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(Threads);
    // Tasks that wait for each other make the pool start every thread now.
    QSemaphore started;
    QSemaphore go;
    for (int i = 0; i < Threads; ++i) {
        pool->start([&started, &go] {
            started.release();
            go.acquire();
        });
    }
    started.acquire(Threads);
    go.release(Threads);
    pool->waitForDone();
}

void silenceHarmlessQtMessages()
{
    if (!previousMessageHandler)
        previousMessageHandler = qInstallMessageHandler(filterQtMessage);
}

bool displayAvailable(const QStringList &arguments)
{
    if (desktopSessionPresent() || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        for (const QLatin1String option : {QLatin1String("-platform"), QLatin1String("--platform")})
            if (argument == option || argument.startsWith(option + QLatin1Char('=')))
                return true;
    }
    return false;
}

void MessageBoxReporter::showErrorBox(const QString &text)
{
    m_lastText = text;
    QMessageBox box(QMessageBox::Critical, QStringLiteral(BREVANTO_PRODUCT_NAME), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    // The text carries paths and failure messages: a folder named like markup is shown as
    // it is, and the CR breaks stay breaks.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MessageBoxReporter::reportGeneralError(const QString &text)
{
    showErrorBox(text);
}

namespace {

// The best-fit substitutes are first needed when the event log writes, and it writes no sooner
// than one write interval after the start-up step switches it on.
constexpr int PrepareBestFitAfterMs = 1000;
static_assert(PrepareBestFitAfterMs * 2 <= EventLog::WriteIntervalMs);

} // namespace

Program::Program(const QString &applicationFolder, RunTimings timings, ErrorReporter *errors,
                 Face face)
    : eventLog(std::make_unique<EventLog>()), settings(std::make_unique<LiveSettings>()),
      session(std::make_unique<PlaySession>(applicationFolder, eventLog.get(), settings.get(),
                                            timings, errors)),
      m_errors(errors)
{
    if (face == Face::Windows)
        mainWindow = std::make_unique<MainWindow>(*session);
    // The ini file lives beside the executable, which is the application folder.
    m_iniFileName = session->applicationFolder() + SettingsKeys::FileName;
    // The settings and the connection they switch on are the start-up's; the two dialogs'
    // widgets wait for the menu, since building them took about an eighth of the start-up
    // and nothing shows them before the operator asks.
    const QString settingsProblem = SettingsFile(m_iniFileName).readInto(settings.get());
    // Setting up the best-fit converters takes a worker thread tens of milliseconds and a few
    // MiB. Started at once it competed with building the windows for memory and the dynamic
    // loader, and a program closed straight away waited for it at exit; started after the
    // start-up step, it still ends long before the event log's first write, costing no tick or
    // flush.
    // The program's own rehearsal key, which Save/Apply leaves as it stands.
    session->setAcknowledgementTimeoutMs(
        RehearsalSettings::acknowledgementTimeoutMs(m_iniFileName));
    PlaySession *core = session.get();
    QObject::connect(core, &PlaySession::startUpDone, core, [core] {
        QTimer::singleShot(PrepareBestFitAfterMs, core, [] { Windows1252::prepareBestFit(); });
    });
    if (!mainWindow)
        return;
    // Said once, after the first activation has cleared the pane.
    if (!settingsProblem.isEmpty())
        QObject::connect(mainWindow.get(), &MainWindow::firstActivationDone, mainWindow.get(),
                         [window = mainWindow.get(), settingsProblem] {
                             window->appendStatus(settingsProblem);
                         });
    QObject::connect(mainWindow.get(), &MainWindow::aboutRequested, mainWindow.get(),
                     [this] { aboutDialog()->exec(); });
    QObject::connect(mainWindow.get(), &MainWindow::propertiesRequested, mainWindow.get(),
                     [this] { propertiesDialog()->exec(); });
}

AboutDialog *Program::aboutDialog()
{
    if (!m_about && mainWindow)
        m_about = std::make_unique<AboutDialog>(mainWindow.get());
    return m_about.get();
}

PropertiesDialog *Program::propertiesDialog()
{
    if (!m_properties && mainWindow)
        m_properties = std::make_unique<PropertiesDialog>(m_iniFileName, settings.get(), m_errors,
                                                          mainWindow.get());
    return m_properties.get();
}

Program::~Program()
{
    m_properties.reset();
    m_about.reset();
    mainWindow.reset();
    session.reset();
    settings.reset();
    eventLog.reset();
}

void Program::start()
{
    if (mainWindow)
        mainWindow->showWithStoredPlacement();
    else
        session->startUp();
}

bool Program::shutdown(int timeoutMs)
{
    session->dropPlayListLoad();
    return eventLog->shutdown(timeoutMs);
}
