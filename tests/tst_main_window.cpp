#include "app/about.h"
#include "app/status_pane.h"
#include "eventlog/eventlog_object.h"
#include "link/tcp_data.h"
#include "loopbackports.h"
#include "programfixture.h"
#include "testsupport.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TfrmTCP_Data::setWatchLookTicks(TfrmTCP_Data::DefaultWatchLookTicks);
        // The desktop's own file chooser cannot be driven from here.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
    void captionLayoutAndMenus();
    void workingFolders();
    void folderThatCannotBeCreated();
    void firstActivationOnly();
    void statusLineFormat();
    void statusPaneKeepsNewest24_data();
    void statusPaneKeepsNewest24();
    void indicatorFollowsLink();
    void placementSavedOnClose();
    void aboutBox();
    void eventLogChooser_data();
    void eventLogChooser();
};

void TestMainWindow::captionLayoutAndMenus()
{
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\r\nEnable=0\r\n[Playlist]\r\nWaitACK=0\r\n");
    QVERIFY(fixture.start());
    TfrmBrevanto_DI *window = fixture.window();

    QCOMPARE(window->windowTitle(), QStringLiteral("Brevanto DI [ver: 1.0.1.0]"));
    QCOMPARE(window->width(), 740);
    QCOMPARE(window->centralWidget()->height() + window->statusBar()->height(), 463);
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->statusBar()->height(), 19);
    QCOMPARE(window->lbl_Status_01->width(), 300);

    QStringList menus;
    for (QAction *menu : window->menuBar()->actions())
        menus.append(menu->text());
    QCOMPARE(menus, (QStringList{"File", "Properties", "Help"}));
    QStringList fileItems;
    for (QAction *item : window->menuBar()->actions().first()->menu()->actions())
        fileItems.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(fileItems,
             (QStringList{"Exit", "-", "Event Logs...", "Run Report...", "Play List..."}));
    QCOMPARE(window->Properties2->text(), QStringLiteral("Properties"));
    QCOMPARE(window->About1->text(), QStringLiteral("About..."));
    for (QAction *item : {window->Exit1, window->EventLogs1, window->Properties2, window->About1,
                          window->RunReport1, window->PlayList1})
        QVERIFY(item->shortcut().isEmpty());

    QCOMPARE(window->cmd_Play_List_Start->text(), QStringLiteral("Play Events"));
    QCOMPARE(window->cmd_Play_List_Stop->text(), QStringLiteral("Stop Events"));
    QCOMPARE(window->cmd_Play_List_Start->width(), 88);
    for (const QIcon &icon :
         {window->cmd_Play_List_Start->icon(), window->cmd_Play_List_Stop->icon(),
          window->Exit1->icon(), window->About1->icon()})
        QVERIFY(!icon.pixmap(16, 16).isNull()); // the SVG icons are drawn
    QVERIFY(!window->runner().timer().enabled());
}

void TestMainWindow::workingFolders()
{
    ProgramFixture fixture;
    QVERIFY(QDir(fixture.folder()).mkdir(QStringLiteral("Temp")));
    fixture.writeFile(QStringLiteral("Temp/keep.txt"), "x");
    QVERIFY(fixture.start(false));
    TfrmBrevanto_DI *window = fixture.window();
    QCOMPARE(window->g_str_App_Path, fixture.folder());
    QCOMPARE(window->g_str_Event_Folder, fixture.folder() + QStringLiteral("EventLog/"));
    QCOMPARE(window->g_str_TEMP_Folder, fixture.folder() + QStringLiteral("Temp/"));
    QCOMPARE(window->g_str_Help_Folder, fixture.folder() + QStringLiteral("Help/"));
    for (const char *name : {"EventLog", "Temp", "Help"})
        QVERIFY(QFileInfo(fixture.folder() + QLatin1String(name)).isDir());
    QVERIFY(QFileInfo::exists(fixture.folder() + QStringLiteral("Temp/keep.txt")));
    QCOMPARE(fixture.boxes, QStringList());
    for (TfrmTCP_Data *link : window->g_arr_TCP_DATA_Object)
        QVERIFY(link);
}

void TestMainWindow::folderThatCannotBeCreated()
{
    ProgramFixture fixture;
    fixture.writeFile(QStringLiteral("EventLog"), "a plain file");
    fixture.writeFile(QStringLiteral("Help"), "another");
    QVERIFY(fixture.start());
    const QString message = QStringLiteral(
        "Cannot Create Folder: \r\r%1\r\rThis folder is essential to the function of Brevanto "
        "DI\rPlease ensure that the application folder has write-access.");
    QCOMPARE(fixture.boxes,
             (QStringList{message.arg(fixture.folder() + QStringLiteral("EventLog/")),
                          message.arg(fixture.folder() + QStringLiteral("Help/"))}));
    // The window opens all the same; logging stays off without its folder.
    QVERIFY(fixture.window()->isVisible());
    QVERIFY(!fixture.program->frmEventLog_Object->loggingEnabled());
}

void TestMainWindow::firstActivationOnly()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start(false));
    TfrmBrevanto_DI *window = fixture.window();
    window->sub_Write_Status(QStringLiteral("before"));
    QVERIFY(!fixture.program->frmEventLog_Object->loggingEnabled());

    window->showWithStoredPlacement();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(fixture.program->frmEventLog_Object->loggingEnabled());
    QCOMPARE(window->mem_Status->lineCount(), 0);
    QVERIFY(window->g_bln_LoadOnce);

    window->sub_Write_Status(QStringLiteral("after"));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->mem_Status->lineCount(), 1); // not cleared a second time
}

void TestMainWindow::statusLineFormat()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start(false));
    StatusPane *pane = fixture.window()->mem_Status;
    fixture.window()->sub_Write_Status(QStringLiteral("STATUS - Play List Started"));
    fixture.window()->sub_Write_Status(QString());
    const QStringList lines = pane->lines();
    QCOMPARE(lines.size(), 2);
    static const QRegularExpression stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}:\\d{3}:  "));
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QCOMPARE(lines[0].mid(15), QStringLiteral("STATUS - Play List Started"));
    QCOMPARE(lines[1].size(), 15); // the time, a colon and two spaces
}

void TestMainWindow::statusPaneKeepsNewest24_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("kept");

    QStringList numbered;
    for (int i = 1; i <= 25; ++i)
        numbered.append(QString::number(i));
    QTest::newRow("25 lines") << numbered << numbered.mid(1);
    QStringList multiLine = numbered.mid(0, 22);
    multiLine.append(QStringLiteral("a\r\nb\nc"));
    QTest::newRow("line breaks count")
        << multiLine << numbered.mid(1, 21) + QStringList{"a", "b", "c"};
}

void TestMainWindow::statusPaneKeepsNewest24()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, kept);

    StatusPane pane;
    for (const QString &text : texts)
        pane.addLine(text);
    QCOMPARE(pane.lines(), kept);

    // Typed text counts as well.
    pane.moveCursor(QTextCursor::End);
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClicks(&pane, QStringLiteral("more"));
    QCOMPARE(pane.lineCount(), StatusPane::c_int_MaxCount);
    QCOMPARE(pane.lines().last(), QStringLiteral("more"));
}

void TestMainWindow::indicatorFollowsLink()
{
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    ProgramFixture fixture;
    fixture.writeSettings(
        QStringLiteral("[Brevanto_DI_Server]\r\nPort=%1\r\n").arg(server.serverPort()).toLatin1());
    QVERIFY(fixture.start());
    TfrmBrevanto_DI *window = fixture.window();
    // Right after switching on, the dialog's handler already says "NOT Connected".
    QTRY_COMPARE(window->lbl_Status_01->text(), QStringLiteral("Brevanto DI Server Connected"));
    QCOMPARE(window->connectionLabelColour(), TfrmBrevanto_DI::Navy);
    QCOMPARE(window->tmr_DI_Server_Status.interval(), 10000);

    QTRY_VERIFY(server.hasPendingConnections());
    delete server.nextPendingConnection(); // the server closes its side
    QTRY_VERIFY(!window->primaryLink()->sub_TD_GET_Server_State());
    // The label lags until the next look, at most 10 s later; a look now shows it.
    window->tmr_DI_Server_StatusTimer();
    QCOMPARE(window->lbl_Status_01->text(), QStringLiteral("Brevanto DI Server NOT Connected"));
    QCOMPARE(window->connectionLabelColour(), TfrmBrevanto_DI::Red);
    QCOMPARE(window->tmr_DI_Server_Status.interval(), 1000);
}

void TestMainWindow::placementSavedOnClose()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    fixture.window()->move(40, 30);
    fixture.window()->close();
    const auto stored = PlacementStore().load();
    QVERIFY(stored.has_value());
    QCOMPARE(stored->showState, WindowPlacement::ShowState::Normal);
    QCOMPARE(stored->geometry.size(), fixture.window()->normalGeometry().size());
}

void TestMainWindow::aboutBox()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    TfrmAbout *about = fixture.program->frmAbout.get();
    QCOMPARE(about->windowTitle(), QStringLiteral("About..."));
    QCOMPARE(about->size(), QSize(295, 220));
    QCOMPARE(about->lbl_ProductName->text(), QStringLiteral("Brevanto DI"));
    QCOMPARE(about->lbl_Version->text(), QStringLiteral("(Version: 1.0.1.0)"));
    QCOMPARE(about->lbl_Comments->text(),
             QStringLiteral("A test application that emulates Election commands as sent from the "
                            "Palvern DI"));
    QCOMPARE(about->lbl_Information->text(), about->lbl_Comments->text());
    QVERIFY(about->Label1->text().startsWith(QLatin1String("Contact: ")));
    QVERIFY(about->Label1->text().endsWith(QLatin1String(".invalid")));
    QCOMPARE(about->cmd_Close->text(), QStringLiteral("Exit"));
    QCOMPARE(about->cmd_Close->geometry(), QRect(212, 196, 75, 22));

    // Shown modally from the menu; "Exit" ends it, and a second showing shows the same.
    for (int showing = 0; showing < 2; ++showing) {
        QTimer::singleShot(100, about, [about] {
            QVERIFY(about->isVisible());
            QVERIFY(QApplication::activeModalWidget() == about);
            about->cmd_Close->click();
        });
        fixture.window()->About1->trigger();
        QVERIFY(!about->isVisible());
        QCOMPARE(about->lbl_Version->text(), QStringLiteral("(Version: 1.0.1.0)"));
    }
    QVERIFY(!about->lbl_Information->isVisible());
}

// Records what the desktop is asked to open instead of opening it.
class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

void TestMainWindow::eventLogChooser_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::newRow("three files") << QStringList{"EventLog2026_01_01.txt", "EventLog2026_01_02.txt",
                                                "EventLog2026_01_03.txt"};
    QTest::newRow("cancelled") << QStringList();
}

void TestMainWindow::eventLogChooser()
{
    QFETCH(QStringList, chosen);
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    for (int day = 1; day <= 3; ++day)
        fixture.writeFile(QStringLiteral("EventLog/EventLog2026_01_0%1.txt").arg(day), "x\r\n");
    OpenRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");

    QString title;
    QString folder;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer::singleShot(200, &recorder, [&] {
        // Only looks and answers; the checks come after the chooser has closed.
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            if (modal)
                modal->close();
            return;
        }
        title = dialog->windowTitle();
        folder = dialog->directory().absolutePath();
        mode = dialog->fileMode();
        if (chosen.isEmpty()) {
            dialog->reject();
            return;
        }
        QStringList quoted;
        for (const QString &name : chosen)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        // Typed as an operator would; the folder's listing may not have loaded yet.
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(quoted.join(QLatin1Char(' ')));
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    });
    QTimer::singleShot(3000, &recorder, [] {
        while (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    fixture.window()->EventLogs1->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(title, QStringLiteral("Select an Event Log..."));
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QCOMPARE(folder + QLatin1Char('/'), fixture.window()->g_str_Event_Folder);
    QList<QUrl> expected;
    for (const QString &name : chosen)
        expected.append(QUrl::fromLocalFile(fixture.window()->g_str_Event_Folder + name));
    QCOMPARE(recorder.opened, expected);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
