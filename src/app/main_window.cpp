#include "main_window.h"

#include "app/connection_indicator.h"
#include "app/fonts.h"
#include "app/playlist_model.h"
#include "app/playlist_window.h"
#include "app/run_report_dialog.h"
#include "app/status_pane.h"
#include "app/tool_button.h"
#include "eventlog/event_log.h"
#include "link/server_link.h"
#include "platform/error_reporter.h"
#include "playlist/run_report_wiring.h"
#include "settings/live_settings.h"
#include "version.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QFont paneFont()
{
    // Segoe UI Semibold where installed; DejaVu Sans bold is the free fallback on Linux.
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI Semibold"), QStringLiteral("Segoe UI"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

// The link's outcomes, for whatever follows the run beside the runner's own signals.
template <typename Sink> void connectLinkOutcomes(ServerLink *link, Sink *target, QObject *context)
{
    QObject::connect(link, &ServerLink::commandSent, context, [target] { target->commandSent(); });
    QObject::connect(link, &ServerLink::commandNotSent, context,
                     [target] { target->commandNotSent(); });
}

QString withPathDelimiter(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

MainWindow::MainWindow(const QString &applicationFolder, EventLog *eventLog, LiveSettings *settings,
                       RunTimings timings, ErrorReporter *errors, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_appFolder(withPathDelimiter(applicationFolder)), m_eventLog(eventLog), m_settings(settings),
      m_watchdogTimings(timings.watchdog), m_errors(ErrorReporter::orStandardError(errors)),
      m_runner(this, eventLog, m_appFolder, nullptr, timings.playList, m_errors)
{
    setObjectName(QStringLiteral("frmBrevanto_DI"));
    setFont(Fonts::window());

    buildMenus();
    buildPanel();
    buildStatusBar();

    connect(eventLog, &EventLog::problemReported, this, &MainWindow::appendStatus);

    // Creation: what the window does once its widgets exist.
    setWindowTitle(QStringLiteral("Brevanto DI [ver: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                   QStringLiteral("]"));
    prepareWorkingFolders();
    createServerLinks();
    followSettings();
    connectRunReport();

    resize(DesignedClientWidth, DesignedClientHeight + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow()
{
    // A window destroyed without a close that went ahead still leaves its placement.
    if (!m_placementSaved)
        m_placement.store(this);
}

void MainWindow::buildMenus()
{
    QMenu *fileMenu = menuBar()->addMenu(QStringLiteral("File"));
    fileMenu->setObjectName(QStringLiteral("File1"));
    QAction *exitAction =
        fileMenu->addAction(QIcon(QStringLiteral(":/icons/exit.svg")), QStringLiteral("Exit"), this,
                            &MainWindow::exitProgram);
    exitAction->setObjectName(QStringLiteral("Exit1"));
    fileMenu->addSeparator()->setObjectName(QStringLiteral("N1"));
    // One icon for the three items that show the same picture: each icon made from the file
    // would read and check it again.
    const QIcon logsIcon(QStringLiteral(":/icons/eventlogs.svg"));
    QAction *eventLogsAction = fileMenu->addAction(logsIcon, QStringLiteral("Event Logs..."), this,
                                                   &MainWindow::openEventLogs);
    eventLogsAction->setObjectName(QStringLiteral("EventLogs1"));
    QAction *runReportAction = fileMenu->addAction(logsIcon, QStringLiteral("Run Report..."), this,
                                                   &MainWindow::showRunReport);
    runReportAction->setObjectName(QStringLiteral("RunReport1"));
    QAction *playListAction = fileMenu->addAction(logsIcon, QStringLiteral("Play List..."), this,
                                                  &MainWindow::showPlayListWindow);
    playListAction->setObjectName(QStringLiteral("PlayList1"));

    QMenu *propertiesMenu = menuBar()->addMenu(QStringLiteral("Properties"));
    propertiesMenu->setObjectName(QStringLiteral("Properties1"));
    QAction *propertiesAction = propertiesMenu->addAction(
        QIcon(QStringLiteral(":/icons/properties.svg")), QStringLiteral("Properties"), this,
        &MainWindow::propertiesRequested);
    propertiesAction->setObjectName(QStringLiteral("Properties2"));

    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("Help"));
    helpMenu->setObjectName(QStringLiteral("Help1"));
    QAction *aboutAction =
        helpMenu->addAction(QIcon(QStringLiteral(":/icons/brevanto_di.svg")),
                            QStringLiteral("About..."), this, &MainWindow::aboutRequested);
    aboutAction->setObjectName(QStringLiteral("About1"));
}

void MainWindow::buildPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Plain);
    panel->setLineWidth(1);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_statusPane = new StatusPane(panel);
    m_statusPane->setObjectName(QStringLiteral("mem_Status"));
    m_statusPane->setFont(paneFont());
    layout->addWidget(m_statusPane, 1);

    auto *toolBar = new QToolBar(panel);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setFixedHeight(22);
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(16, 16));
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(toolBar, name, caption, icon);
        button->setFixedWidth(88);
        button->setFont(Fonts::segoe(12));
        return button;
    };
    m_startButton = makeButton(QStringLiteral("cmd_Play_List_Start"), QStringLiteral("Play Events"),
                               QStringLiteral(":/icons/play.svg"));
    m_stopButton = makeButton(QStringLiteral("cmd_Play_List_Stop"), QStringLiteral("Stop Events"),
                              QStringLiteral(":/icons/stop.svg"));
    // Keys for the two main actions; the menus have no accelerators to collide with. Each
    // press acts at once, as a click does: a button's own shortcut animates the click for
    // 100 ms first and takes a second press within that time for the same one.
    for (QToolButton *button : {m_startButton, m_stopButton}) {
        auto *key =
            new QShortcut(QKeySequence(button == m_startButton ? Qt::Key_F5 : Qt::Key_F6), this);
        key->setAutoRepeat(false);
        connect(key, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
    toolBar->addWidget(m_startButton);
    toolBar->addSeparator()->setVisible(false);
    toolBar->addWidget(m_stopButton);
    connect(m_startButton, &QToolButton::clicked, this, &MainWindow::startPlayList);
    connect(m_stopButton, &QToolButton::clicked, this, &MainWindow::stopPlayList);
    layout->addWidget(toolBar);

    setCentralWidget(panel);
}

void MainWindow::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("JvStatusBar1"));
    bar->setFixedHeight(19);
    bar->setSizeGripEnabled(true);

    m_indicator = new ConnectionIndicator(bar);
    m_indicator->setObjectName(QStringLiteral("lbl_Status_01"));
    m_indicator->setFixedWidth(300);
    m_indicator->setFont(paneFont());
    m_indicator->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar->addWidget(m_indicator);

    auto *secondPanel = new QLabel(bar);
    secondPanel->setObjectName(QStringLiteral("JvStatusBar1_Panel2"));
    secondPanel->setFixedWidth(50);
    bar->addWidget(secondPanel);
}

void MainWindow::prepareWorkingFolders()
{
    QString *const variables[] = {&m_eventFolder, &m_tempFolder, &m_helpFolder};
    const QString names[] = {QStringLiteral("EventLog"), QStringLiteral("Temp"),
                             QStringLiteral("Help")};
    for (int i = 0; i < 3; ++i) {
        *variables[i] = m_appFolder + names[i] + QLatin1Char('/');
        if (QFileInfo(*variables[i]).isDir()) // a link to a folder counts as one
            continue;
        if (!QDir().mkdir(*variables[i]))
            m_errors->showErrorBox(QStringLiteral("Cannot Create Folder: \r\r") + *variables[i] +
                                   QStringLiteral("\r\rThis folder is essential to the "
                                                  "function of Brevanto DI\rPlease ensure "
                                                  "that the application folder has "
                                                  "write-access."));
    }
}

void MainWindow::createServerLinks()
{
    for (auto &link : m_serverLinks)
        link = new ServerLink(m_eventLog, this, m_watchdogTimings, m_errors);
    connect(primaryLink(), &ServerLink::acknowledgementReceived, this,
            &MainWindow::takeAcknowledgement);
}

void MainWindow::followSettings()
{
    ServerLink *link = primaryLink();
    m_indicator->setLink(link);
    connect(m_settings, &LiveSettings::connectionApplied, this, [this, link] {
        link->connectToDiServer(m_settings->address(), m_settings->port(), 0,
                                m_settings->connectionOn());
        m_indicator->linkSwitched();
    });
}

void MainWindow::connectRunReport()
{
    connectRunnerToReport(m_runner, m_report, this);
    connect(&m_runner, &PlayListRunner::positionChanged, this, [this](int line, int lines) {
        m_startButton->setToolTip(QStringLiteral("line %1 of %2").arg(line).arg(lines));
    });
    connectLinkOutcomes(primaryLink(), &m_report, this);
    connect(primaryLink(), &ServerLink::connectionChanged, this,
            [this](bool connected) { m_report.connectionChanged(connected); });
}

void MainWindow::showRunReport()
{
    if (!m_reportDialog)
        m_reportDialog = new RunReportDialog(&m_report, this);
    m_reportDialog->exec();
}

void MainWindow::showPlayListWindow()
{
    if (!m_playListWindow) {
        m_playListWindow =
            new PlayListWindow(m_runner, m_appFolder + PlayListRunner::PlayListFileName, this);
        connectLinkOutcomes(primaryLink(), m_playListWindow->model(), m_playListWindow->model());
    }
    m_playListWindow->showWithStoredPlacement();
}

void MainWindow::showWithStoredPlacement()
{
    m_placement.showRestored(this);
    m_placementSaved = false;
    activateWindow();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        onFirstActivation();
}

void MainWindow::onFirstActivation()
{
    if (m_loadedOnce)
        return;
    m_eventLog->enable(m_eventFolder, 15, 1, true);
    m_statusPane->clear();
    m_loadedOnce = true;
    Q_EMIT firstActivationDone();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_placement.store(this);
    m_placementSaved = true;
    // The play list window leaves with the main window, keeping its own placement.
    if (m_playListWindow && m_playListWindow->isVisible())
        m_playListWindow->close();
    QMainWindow::closeEvent(event);
}

// --- status pane ---------------------------------------------------------------------------------

void MainWindow::appendStatus(const QString &text)
{
    m_statusPane->addStampedLine(text);
}

// --- play list ------------------------------------------------------------------------------

void MainWindow::startPlayList()
{
    m_runner.startPlayList();
}

void MainWindow::stopPlayList()
{
    m_runner.stopPlayList();
}

void MainWindow::takeAcknowledgement(const QString &acknowledgement)
{
    m_runner.takeAcknowledgement(acknowledgement);
}

bool MainWindow::serverConnected()
{
    return primaryLink()->isConnected();
}

void MainWindow::sendToServer(const QString &command)
{
    primaryLink()->sendToServer(command);
}

int MainWindow::playListIntervalSeconds()
{
    return m_settings->intervalSeconds();
}

bool MainWindow::waitForAcknowledgement()
{
    return m_settings->waitForAcknowledgement();
}

// --- menu commands ----------------------------------------------------------------------------

void MainWindow::exitProgram()
{
    close();
}

void MainWindow::openEventLogs()
{
    QFileDialog chooser(this);
    chooser.setDirectory(m_eventFolder);
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.setWindowTitle(QStringLiteral("Select an Event Log..."));
    // "*.*" is taken literally here and would hide files without a dot.
    chooser.setNameFilters({QStringLiteral("Text (*.txt)"), QStringLiteral("All Files (*)")});
    if (chooser.exec() != QDialog::Accepted)
        return;
    // Each chosen file opens in the viewer associated with its type. Where the desktop has
    // nothing to start one with (no xdg-open), it says nothing itself: the pane says so.
    for (const QString &file : chooser.selectedFiles()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            appendStatus(QStringLiteral("Event Logs: no viewer could be started for ") +
                         QDir::toNativeSeparators(file));
    }
}
