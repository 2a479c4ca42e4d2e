#include "main_window.h"

#include "app/app_phrases.h"
#include "app/connection_indicator.h"
#include "app/fonts.h"
#include "app/object_names.h"
#include "app/playlist_window.h"
#include "app/run_report_dialog.h"
#include "app/status_pane.h"
#include "app/tool_button.h"
#include "core/play_session.h"
#include "version.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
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

} // namespace

MainWindow::MainWindow(PlaySession &session, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_session(session)
{
    setObjectName(ObjectNames::MainWindow);
    setFont(Fonts::window());

    buildMenus();
    buildPanel();
    buildStatusBar();

    setWindowTitle(QStringLiteral("Brevanto DI [ver: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                   QStringLiteral("]"));
    followSession();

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
    fileMenu->setObjectName(ObjectNames::FileMenu);
    QAction *exitAction =
        fileMenu->addAction(QIcon(QStringLiteral(":/icons/exit.svg")), QStringLiteral("Exit"), this,
                            &MainWindow::exitProgram);
    exitAction->setObjectName(ObjectNames::ExitItem);
    fileMenu->addSeparator()->setObjectName(ObjectNames::FileSeparator);
    // One icon for the three items that show the same picture: each icon made from the file
    // would read and check it again.
    const QIcon logsIcon(QStringLiteral(":/icons/eventlogs.svg"));
    QAction *eventLogsAction = fileMenu->addAction(logsIcon, QStringLiteral("Event Logs..."), this,
                                                   &MainWindow::openEventLogs);
    eventLogsAction->setObjectName(ObjectNames::EventLogsItem);
    QAction *runReportAction = fileMenu->addAction(logsIcon, QStringLiteral("Run Report..."), this,
                                                   &MainWindow::showRunReport);
    runReportAction->setObjectName(QStringLiteral("runReportAction"));
    QAction *playListAction = fileMenu->addAction(logsIcon, QStringLiteral("Play List..."), this,
                                                  &MainWindow::showPlayListWindow);
    playListAction->setObjectName(QStringLiteral("playListAction"));

    QMenu *propertiesMenu = menuBar()->addMenu(QStringLiteral("Properties"));
    propertiesMenu->setObjectName(ObjectNames::PropertiesMenu);
    QAction *propertiesAction = propertiesMenu->addAction(
        QIcon(QStringLiteral(":/icons/properties.svg")), QStringLiteral("Properties"), this,
        &MainWindow::propertiesRequested);
    propertiesAction->setObjectName(ObjectNames::PropertiesItem);

    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("Help"));
    helpMenu->setObjectName(ObjectNames::HelpMenu);
    QAction *aboutAction =
        helpMenu->addAction(QIcon(QStringLiteral(":/icons/brevanto_di.svg")),
                            QStringLiteral("About..."), this, &MainWindow::aboutRequested);
    aboutAction->setObjectName(ObjectNames::AboutItem);
}

void MainWindow::buildPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(ObjectNames::Panel);
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Plain);
    panel->setLineWidth(1);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_statusPane = new StatusPane(panel);
    m_statusPane->setObjectName(ObjectNames::StatusPane);
    m_statusPane->setFont(paneFont());
    layout->addWidget(m_statusPane, 1);

    auto *toolBar = new QToolBar(panel);
    toolBar->setObjectName(ObjectNames::ToolBar);
    toolBar->setFixedHeight(22);
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(16, 16));
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(toolBar, name, caption, icon);
        button->setFixedWidth(88);
        button->setFont(Fonts::segoe(12));
        return button;
    };
    m_startButton = makeButton(ObjectNames::StartButton, QStringLiteral("Play Events"),
                               QStringLiteral(":/icons/play.svg"));
    m_stopButton = makeButton(ObjectNames::StopButton, QStringLiteral("Stop Events"),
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
    bar->setObjectName(ObjectNames::StatusBar);
    bar->setFixedHeight(19);
    bar->setSizeGripEnabled(true);

    m_indicator = new ConnectionIndicator(bar);
    m_indicator->setObjectName(ObjectNames::ConnectionIndicator);
    m_indicator->setFixedWidth(300);
    m_indicator->setFont(paneFont());
    m_indicator->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bar->addWidget(m_indicator);

    auto *secondPanel = new QLabel(bar);
    secondPanel->setObjectName(QStringLiteral("secondStatusPanel"));
    secondPanel->setFixedWidth(50);
    bar->addWidget(secondPanel);
}

void MainWindow::followSession()
{
    connect(&m_session, &PlaySession::statusLine, this, &MainWindow::appendStatus);
    m_indicator->setLink(m_session.primaryLink());
    connect(&m_session, &PlaySession::primaryLinkSwitched, m_indicator,
            &ConnectionIndicator::linkSwitched);
    connect(&m_session, &PlaySession::positionChanged, this, [this](int line, int lines) {
        m_startButton->setToolTip(QStringLiteral("line %1 of %2").arg(line).arg(lines));
    });
}

void MainWindow::showRunReport()
{
    if (!m_reportDialog)
        m_reportDialog = new RunReportDialog(&m_session.report(), this);
    m_reportDialog->exec();
}

void MainWindow::showPlayListWindow()
{
    if (!m_playListWindow)
        m_playListWindow = new PlayListWindow(m_session, this);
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
    m_session.startUp();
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
    m_session.startPlayList();
}

void MainWindow::stopPlayList()
{
    m_session.stopPlayList();
}

// --- menu commands ----------------------------------------------------------------------------

void MainWindow::exitProgram()
{
    close();
}

void MainWindow::openEventLogs()
{
    QFileDialog chooser(this);
    chooser.setDirectory(m_session.eventLogFolder());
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
            appendStatus(AppPhrases::noViewer(QDir::toNativeSeparators(file)));
    }
}
