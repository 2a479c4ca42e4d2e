/*
 * Runs the main window and acts as host to the play list runner. Button clicks and
 * acknowledgements from the first server link go to the runner, which calls back through the
 * PlayListHost methods for connection state, sending, settings and status lines. Link outcomes
 * also feed the run report and, once opened, the play list window. Construction order matters:
 * widgets come first, then the working folders, the links and the report connections that need
 * them. Event logging starts only at the first activation, and placement is stored on close or,
 * failing that, on destruction.
 */
#include "brevanto_di_main.h"

#include "about.h"
#include "app/fonts.h"
#include "app/playlist_model.h"
#include "app/playlist_window.h"
#include "app/run_report_dialog.h"
#include "app/status_pane.h"
#include "app/tool_button.h"
#include "eventlog/eventlog_object.h"
#include "link/tcp_data.h"
#include "platform/errorreport.h"
#include "playlist/run_report_wiring.h"
#include "settings/properties.h"
#include "settings/settings_keys.h"
#include "version.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTime>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QFont paneFont()
{
    // Segoe UI Semibold where installed; DejaVu Sans bold is the free fallback on Linux.
    QFont font;
    // Families are tried in this order, and the first one installed is used.
    font.setFamilies({QStringLiteral("Segoe UI Semibold"), QStringLiteral("Segoe UI"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

// The link's outcomes, for whatever follows the run beside the runner's own signals.
template <typename Sink>
void connectLinkOutcomes(TfrmTCP_Data *link, Sink *target, QObject *context)
{
    // The target is called through a plain pointer and needs no QObject base; the context is what
    // ends the connection when it is destroyed.
    QObject::connect(link, &TfrmTCP_Data::commandSent, context,
                     [target] { target->commandSent(); });
    QObject::connect(link, &TfrmTCP_Data::commandNotSent, context,
                     [target] { target->commandNotSent(); });
}

// Paths here are made by plain joining, so the folder must end with one slash: "/opt/di" becomes
// "/opt/di/" and "/opt/di/" stays as it is. An empty folder gives "/".
QString withPathDelimiter(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. g_str_App_Path is
// declared before m_runner, so the runner is given the finished path with its slash; keep that
// order when moving members.
TfrmBrevanto_DI::TfrmBrevanto_DI(const QString &applicationFolder, TfrmEventLog_Object *eventLog,
                                 QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      g_str_App_Path(withPathDelimiter(applicationFolder)),
      tmr_DI_Server_Status(NotConnectedCheckMs), m_eventLog(eventLog),
      m_runner(this, eventLog, g_str_App_Path)
{
    setObjectName(QStringLiteral("frmBrevanto_DI"));
    setFont(Fonts::window());

    // The builders come before the connections, since the connected slots write to the status pane
    // and the connection label.
    buildMenus();
    buildPanel();
    buildStatusBar();

    connect(&tmr_DI_Server_Status, &IntervalTimer::timeout, this,
            &TfrmBrevanto_DI::tmr_DI_Server_StatusTimer);
    connect(eventLog, &TfrmEventLog_Object::problemReported, this,
            &TfrmBrevanto_DI::sub_Write_Status);
    tmr_DI_Server_Status.setEnabled(true);

    // FormCreate
    g_bln_LoadOnce = false;
    setWindowTitle(QStringLiteral("Brevanto DI [ver: ") + QStringLiteral(BREVANTO_FILE_VERSION) +
                   QStringLiteral("]"));
    prepareWorkingFolders();
    // Needs to run before connectRunReport, which looks up the primary link once and skips the
    // link's signals if there is none.
    createServerLinks();
    connectRunReport();

    // The designed height of 463 covers the area below the menu bar, so the menu bar's height is
    // added; the menus must already be built for the hint to count them.
    resize(DesignedClientWidth, DesignedClientHeight + menuBar()->sizeHint().height());
}

TfrmBrevanto_DI::~TfrmBrevanto_DI()
{
    // A window destroyed without a close that went ahead still leaves its placement.
    if (!m_placementSaved)
        JvFormStorage1.store(this);
}

// Only the actions are kept as members; the menus belong to the menu bar. Each action calls its
// handler on this window directly.
void TfrmBrevanto_DI::buildMenus()
{
    QMenu *File1 = menuBar()->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    Exit1 = File1->addAction(QIcon(QStringLiteral(":/icons/exit.svg")), QStringLiteral("Exit"),
                             this, &TfrmBrevanto_DI::Exit1Click);
    Exit1->setObjectName(QStringLiteral("Exit1"));
    File1->addSeparator()->setObjectName(QStringLiteral("N1"));
    EventLogs1 =
        File1->addAction(QIcon(QStringLiteral(":/icons/eventlogs.svg")),
                         QStringLiteral("Event Logs..."), this, &TfrmBrevanto_DI::EventLogs1Click);
    EventLogs1->setObjectName(QStringLiteral("EventLogs1"));
    RunReport1 =
        File1->addAction(QIcon(QStringLiteral(":/icons/eventlogs.svg")),
                         QStringLiteral("Run Report..."), this, &TfrmBrevanto_DI::RunReport1Click);
    RunReport1->setObjectName(QStringLiteral("RunReport1"));
    PlayList1 =
        File1->addAction(QIcon(QStringLiteral(":/icons/eventlogs.svg")),
                         QStringLiteral("Play List..."), this, &TfrmBrevanto_DI::PlayList1Click);
    PlayList1->setObjectName(QStringLiteral("PlayList1"));

    QMenu *Properties1 = menuBar()->addMenu(QStringLiteral("Properties"));
    Properties1->setObjectName(QStringLiteral("Properties1"));
    Properties2 = Properties1->addAction(QIcon(QStringLiteral(":/icons/properties.svg")),
                                         QStringLiteral("Properties"), this,
                                         &TfrmBrevanto_DI::Properties2Click);
    Properties2->setObjectName(QStringLiteral("Properties2"));

    QMenu *Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = Help1->addAction(QIcon(QStringLiteral(":/icons/brevanto_di.svg")),
                              QStringLiteral("About..."), this, &TfrmBrevanto_DI::About1Click);
    About1->setObjectName(QStringLiteral("About1"));
}

void TfrmBrevanto_DI::buildPanel()
{
    auto *Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setFrameShadow(QFrame::Plain);
    Panel1->setLineWidth(1);
    auto *layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    mem_Status = new StatusPane(Panel1);
    mem_Status->setObjectName(QStringLiteral("mem_Status"));
    mem_Status->setFont(paneFont());
    // Stretch 1 gives the pane all spare height, while the tool bar keeps its fixed 22 pixels.
    layout->addWidget(mem_Status, 1);

    auto *ToolBar1 = new QToolBar(Panel1);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(22);
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    auto makeButton = [&](const QString &name, const QString &caption, const QString &icon) {
        QToolButton *button = makeToolButton(ToolBar1, name, caption, icon);
        button->setFixedWidth(88);
        button->setFont(Fonts::segoe(12));
        return button;
    };
    cmd_Play_List_Start =
        makeButton(QStringLiteral("cmd_Play_List_Start"), QStringLiteral("Play Events"),
                   QStringLiteral(":/icons/play.svg"));
    cmd_Play_List_Stop =
        makeButton(QStringLiteral("cmd_Play_List_Stop"), QStringLiteral("Stop Events"),
                   QStringLiteral(":/icons/stop.svg"));
    // Keys for the two main actions; the menus have no accelerators to collide with.
    cmd_Play_List_Start->setShortcut(QKeySequence(Qt::Key_F5));
    // A shortcut clicks the button, so the keys take the same path through clicked() as the mouse.
    cmd_Play_List_Stop->setShortcut(QKeySequence(Qt::Key_F6));
    ToolBar1->addWidget(cmd_Play_List_Start);
    ToolBar1->addSeparator()->setVisible(false);
    ToolBar1->addWidget(cmd_Play_List_Stop);
    connect(cmd_Play_List_Start, &QToolButton::clicked, this,
            &TfrmBrevanto_DI::cmd_Play_List_StartClick);
    connect(cmd_Play_List_Stop, &QToolButton::clicked, this,
            &TfrmBrevanto_DI::cmd_Play_List_StopClick);
    layout->addWidget(ToolBar1);

    setCentralWidget(Panel1);
}

void TfrmBrevanto_DI::buildStatusBar()
{
    QStatusBar *JvStatusBar1 = statusBar();
    JvStatusBar1->setObjectName(QStringLiteral("JvStatusBar1"));
    JvStatusBar1->setFixedHeight(19);
    JvStatusBar1->setSizeGripEnabled(true);

    lbl_Status_01 = new QLabel(JvStatusBar1);
    lbl_Status_01->setObjectName(QStringLiteral("lbl_Status_01"));
    lbl_Status_01->setFixedWidth(300);
    lbl_Status_01->setFont(paneFont());
    lbl_Status_01->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Starts the label empty and records Navy as its colour. The label must exist by now, because
    // setConnectionLabel writes to it.
    setConnectionLabel(QString(), Navy);
    JvStatusBar1->addWidget(lbl_Status_01);

    auto *secondPanel = new QLabel(JvStatusBar1);
    secondPanel->setObjectName(QStringLiteral("JvStatusBar1_Panel2"));
    secondPanel->setFixedWidth(50);
    JvStatusBar1->addWidget(secondPanel);
}

// Fills in the three folder paths, each ending with a slash, and creates the folders that do not
// exist. A path stays set even if its folder could not be created: the user gets one message per
// failed folder and start-up goes on.
void TfrmBrevanto_DI::prepareWorkingFolders()
{
    QString *const variables[] = {&g_str_Event_Folder, &g_str_TEMP_Folder, &g_str_Help_Folder};
    const QString names[] = {QStringLiteral("EventLog"), QStringLiteral("Temp"),
                             QStringLiteral("Help")};
    for (int i = 0; i < 3; ++i) {
        *variables[i] = g_str_App_Path + names[i] + QLatin1Char('/');
        if (QFileInfo(*variables[i]).isDir()) // a link to a folder counts as one
            continue;
        // mkdir creates a single level, so the application folder itself must exist. A plain file
        // already using the name also ends up here and fails.
        if (!QDir().mkdir(*variables[i]))
            ErrorReport::showErrorBox(QStringLiteral("Cannot Create Folder: \r\r") + *variables[i] +
                                      QStringLiteral("\r\rThis folder is essential to the "
                                                     "function of Brevanto DI\rPlease ensure "
                                                     "that the application folder has "
                                                     "write-access."));
    }
}

void TfrmBrevanto_DI::createServerLinks()
{
    // The try block sits inside the loop so that one failed link does not keep the others from
    // being created. Created links are children of this window, which deletes them.
    for (auto &link : g_arr_TCP_DATA_Object) {
        try {
            link = new TfrmTCP_Data(m_eventLog, this);
        } catch (...) {
            link = nullptr; // a link that cannot be created stays empty, silently
        }
    }
    // Only the first link's acknowledgements reach the runner; the other three are created but not
    // connected here.
    if (primaryLink())
        connect(primaryLink(), &TfrmTCP_Data::acknowledgementReceived, this,
                &TfrmBrevanto_DI::sub_TCP_WAIT_FOR_ACK);
}

void TfrmBrevanto_DI::connectRunReport()
{
    connectRunnerToReport(m_runner, m_report, this);
    connect(&m_runner, &PlayListRunner::positionChanged, this, [this](int line, int lines) {
        cmd_Play_List_Start->setToolTip(QStringLiteral("line %1 of %2").arg(line).arg(lines));
    });
    if (TfrmTCP_Data *link = primaryLink()) {
        connectLinkOutcomes(link, &m_report, this);
        connect(link, &TfrmTCP_Data::connectionChanged, this,
                [this](bool connected) { m_report.connectionChanged(connected); });
    }
}

// The dialog is created on first use and then reused, reading the same m_report each time.
void TfrmBrevanto_DI::RunReport1Click()
{
    if (!m_reportDialog)
        m_reportDialog = new RunReportDialog(&m_report, this);
    m_reportDialog->exec();
}

void TfrmBrevanto_DI::PlayList1Click()
{
    if (!m_playListWindow) {
        m_playListWindow = new PlayListWindow(
            m_runner, g_str_App_Path + PlayListRunner::c_str_Play_List_Name, this);
        // Connected only when the window is created. Doing it on every opening would deliver each
        // outcome to the model several times. The model is both target and context, so the
        // connections end with it.
        if (TfrmTCP_Data *link = primaryLink())
            connectLinkOutcomes(link, m_playListWindow->model(), m_playListWindow->model());
    }
    m_playListWindow->showWithStoredPlacement();
}

// restore() runs before the window is shown, and its result decides which show call follows.
void TfrmBrevanto_DI::showWithStoredPlacement()
{
    switch (JvFormStorage1.restore(this)) {
    case WindowPlacement::ShowState::Minimized:
        showMinimized();
        break;
    case WindowPlacement::ShowState::Maximized:
        showMaximized();
        break;
    case WindowPlacement::ShowState::Normal:
        show();
        break;
    }
    // From here on there is a placement worth keeping. The flag starts as true, so a window that
    // was never shown this way stores nothing when destroyed.
    m_placementSaved = false;
    activateWindow();
}

void TfrmBrevanto_DI::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // ActivationChange arrives both on gaining and on losing activation; isActiveWindow() lets
    // only the gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

// Does its work once, at the first activation, and returns at once afterwards. The event folder
// must already be set, which the constructor sees to. Clearing the pane drops any lines written to
// it before this point.
void TfrmBrevanto_DI::FormActivate()
{
    if (g_bln_LoadOnce)
        return;
    m_eventLog->subEnableEventLogs(g_str_Event_Folder, 15, 1, true);
    mem_Status->clear();
    g_bln_LoadOnce = true;
    Q_EMIT firstActivationDone();
}

void TfrmBrevanto_DI::closeEvent(QCloseEvent *event)
{
    // Stored while the window is still open; the flag then keeps the destructor from storing a
    // second time.
    JvFormStorage1.store(this);
    m_placementSaved = true;
    // The play list window leaves with the main window, keeping its own placement.
    if (m_playListWindow && m_playListWindow->isVisible())
        m_playListWindow->close();
    QMainWindow::closeEvent(event);
}

// --- status pane and connection indicator -------------------------------------------------

void TfrmBrevanto_DI::sub_Write_Status(const QString &strStatus)
{
    try {
        // A line looks like "09:05:07:042:  text", with milliseconds as the last group.
        mem_Status->addLine(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")) +
                            QStringLiteral(":  ") + strStatus);
    } catch (const std::exception &e) {
        // A failure goes to the event log instead, as the pane is what has just failed.
        m_eventLog->subErrorLog(QStringLiteral("ERROR - sub_Write_Status: ") +
                                QString::fromUtf8(e.what()));
    }
}

void TfrmBrevanto_DI::setConnectionLabel(const QString &text, const QColor &colour)
{
    lbl_Status_01->setText(text);
    // The style sheet is set only when the colour changes, not on every timer tick. m_labelColour
    // starts invalid and so differs from any real colour, which makes the first call apply its
    // own.
    if (colour != m_labelColour) {
        m_labelColour = colour;
        lbl_Status_01->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    }
}

// Polls at a pace that depends on the result: every 1000 ms while not connected, so a new
// connection shows quickly, and every 10000 ms once connected, so a lost one can stay on display
// for up to about ten seconds.
void TfrmBrevanto_DI::tmr_DI_Server_StatusTimer()
{
    if (serverConnected()) {
        setConnectionLabel(QStringLiteral("Brevanto DI Server Connected"), Navy);
        tmr_DI_Server_Status.setInterval(ConnectedCheckMs);
    } else {
        setConnectionLabel(QStringLiteral("Brevanto DI Server NOT Connected"), Red);
        tmr_DI_Server_Status.setInterval(NotConnectedCheckMs);
    }
}

// --- play list ------------------------------------------------------------------------------

void TfrmBrevanto_DI::cmd_Play_List_StartClick()
{
    m_runner.cmd_Play_List_StartClick();
}

void TfrmBrevanto_DI::cmd_Play_List_StopClick()
{
    m_runner.cmd_Play_List_StopClick();
}

// Reached from the primary link's acknowledgementReceived signal and handed on unchanged; the
// runner decides what it means for the play list.
void TfrmBrevanto_DI::sub_TCP_WAIT_FOR_ACK(const QString &strACK)
{
    m_runner.sub_TCP_WAIT_FOR_ACK(strACK);
}

bool TfrmBrevanto_DI::serverConnected()
{
    // Before the primary link exists it counts as not connected.
    return primaryLink() && primaryLink()->sub_TD_GET_Server_State();
}

// Without a primary link the command is dropped, and no commandSent or commandNotSent follows,
// since those signals come from the link.
void TfrmBrevanto_DI::sendToServer(const QString &command)
{
    if (primaryLink())
        primaryLink()->sub_TD_send_to_server(command);
}

// Reads the dialog's field at each call, so the answer follows its current value. Until
// setPropertiesDialog has been called the default applies, and waitForAcknowledgement works the
// same way.
int TfrmBrevanto_DI::playListIntervalSeconds()
{
    return m_properties ? m_properties->jv_Play_List_Interval->value()
                        : SettingsKeys::DefaultInterval;
}

bool TfrmBrevanto_DI::waitForAcknowledgement()
{
    return m_properties ? m_properties->chk_PlayList_ACK->isChecked()
                        : SettingsKeys::DefaultWaitAck;
}

// --- menu commands ----------------------------------------------------------------------------

void TfrmBrevanto_DI::Exit1Click()
{
    close();
}

// Does nothing until the dialog has been handed over. exec() runs its own event loop, so timers
// and links keep working while it is open.
void TfrmBrevanto_DI::Properties2Click()
{
    if (m_properties)
        m_properties->exec();
}

void TfrmBrevanto_DI::About1Click()
{
    if (m_about)
        m_about->exec();
}

void TfrmBrevanto_DI::EventLogs1Click()
{
    // Lives on the stack, so the dialog is gone when the function returns; a cancelled choice
    // opens nothing.
    QFileDialog JvOpenDialog2(this);
    JvOpenDialog2.setDirectory(g_str_Event_Folder);
    JvOpenDialog2.setFileMode(QFileDialog::ExistingFiles);
    JvOpenDialog2.setWindowTitle(QStringLiteral("Select an Event Log..."));
    // "*.*" is taken literally here and would hide files without a dot.
    JvOpenDialog2.setNameFilters({QStringLiteral("Text (*.txt)"), QStringLiteral("All Files (*)")});
    if (JvOpenDialog2.exec() != QDialog::Accepted)
        return;
    // Each chosen file opens in the viewer associated with its type; the outcome is the
    // desktop's business.
    for (const QString &file : JvOpenDialog2.selectedFiles())
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}
