/*
 * Drives the program through its main window and compares what the widgets, the session, the
 * status pane and the log files show. Most slots build their own ProgramFixture: settings and play
 * lists go into its folder first, then start() runs the program, then the test clicks, types or
 * calls and looks at the result. Other slots need no program and build a StatusPane or a
 * RunReportDialog alone. Slots ending in _data supply the rows for the slot of the same name.
 * Where a dialog blocks its caller, a timer armed beforehand looks at it and closes it from inside
 * its event loop.
 */
#include "app/about_dialog.h"
#include "app/app_phrases.h"
#include "app/run_report_dialog.h"
#include "app/status_pane.h"
#include "core/session_phrases.h"
#include "eventlog/event_log.h"
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "loopback_ports.h"
#include "playlist/line_length_limit.h"
#include "playlist/run_report.h"
#include "playlist/runner_phrases.h"
#include "program_fixture.h"
#include "settings/live_settings.h"
#include "test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// Qt Test finds the private slots by name and runs them in the order declared here, with
// initTestCase before the others. A slot ending in _data is not a test of its own; it is called to
// fill the table of its partner. The tests share nothing but the settings folder, so each one can
// also be run alone.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, after the application object exists and before any fixture is built. If a check
    // in here fails, Qt Test runs none of the tests.
    void initTestCase()
    {
        // Qt's own per-user settings (the file chooser keeps its state there) take their folder
        // from the first use in the process: one that lasts as long as the whole run, so that
        // nothing is written into a fixture's folder after it was removed.
        QVERIFY(m_settingsHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_settingsHome.path()));
        // This throwaway object is that first use. It has to come after the variable is set and
        // before any fixture or file chooser, or the folder would already be fixed elsewhere.
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).sync();
        // The desktop's own file chooser cannot be driven from here.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
    void captionLayoutAndMenus();
    void workingFolders();
    void folderThatCannotBeCreated();
    void firstActivationOnly();
    void firstActivationKeepsFifteenDaysCheckedHourly();
    void statusLineFormat();
    void timeSeparator_data();
    void timeSeparator();
    void statusPaneKeepsNewest24_data();
    void statusPaneKeepsNewest24();
    void statusPaneTakesLinesInBatches_data();
    void statusPaneTakesLinesInBatches();
    void statusPaneShowsHeadOfLongLines_data();
    void statusPaneShowsHeadOfLongLines();
    void longPlayListLineGoesOutWhole();
    void serverThatStopsReadingShowsOnThePane();
    void statusPanePaintsItsLines();
    void statusPaneRepaintsOnlyWhatChanged();
    void keyboardLeavesStatusPane_data();
    void keyboardLeavesStatusPane();
    void keysActOnEachPressAtOnce();
    void indicatorFollowsLink();
    void linkFollowsSettings_data();
    void linkFollowsSettings();
    void indicatorAfterSwitchingOff();
    void placementSavedOnClose();
    void aboutBox();
    void runReportFiguresArePairs();
    void firstPlayWithoutListNamesTheSample();
    void eventLogChooser_data();
    void eventLogChooser();
    void eventLogChooserFilters();

private:
    // A member and not a local, so that the folder outlives the tests; QTemporaryDir removes it
    // when the test object is destroyed.
    QTemporaryDir m_settingsHome;
};

// Compares the window's fixed look: caption, sizes, menu texts in their order, button texts and
// icons. Any change to these shows up here first.
void TestMainWindow::captionLayoutAndMenus()
{
    ProgramFixture fixture;
    // With both values at 0 the link is left alone, the case that linkFollowsSettings calls
    // "neither", so no connection attempt runs beside the layout checks.
    fixture.writeSettings("[Brevanto_DI_Server]\r\nEnable=0\r\n[Playlist]\r\nWaitACK=0\r\n");
    QVERIFY(fixture.start());
    MainWindow *window = fixture.window();

    QCOMPARE(window->windowTitle(), QStringLiteral("Brevanto DI [ver: 1.0.1.0]"));
    QCOMPARE(window->width(), 740);
    // The sum leaves out the menu bar, whose height depends on the style. With the status bar at
    // 19, the central widget is 463 - 19 = 444 high.
    QCOMPARE(window->centralWidget()->height() + window->statusBar()->height(), 463);
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->statusBar()->height(), 19);
    QCOMPARE(fixture.indicator()->width(), 300);

    QStringList menus;
    for (QAction *menu : window->menuBar()->actions())
        menus.append(menu->text());
    QCOMPARE(menus, (QStringList{"File", "Properties", "Help"}));
    QStringList fileItems;
    // A separator has no text of its own, so it is entered as "-" to make its place in the order
    // part of the comparison.
    for (QAction *item : window->menuBar()->actions().first()->menu()->actions())
        fileItems.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(fileItems,
             (QStringList{"Exit", "-", "Event Logs...", "Run Report...", "Play List..."}));
    QCOMPARE(fixture.action("Properties2")->text(), QStringLiteral("Properties"));
    QCOMPARE(fixture.action("About1")->text(), QStringLiteral("About..."));
    // None of the menu items carries a shortcut. The keys that do work, F5 and F6, are tried in
    // keysActOnEachPressAtOnce.
    for (QAction *item : {fixture.action("Exit1"), fixture.action("EventLogs1"),
                          fixture.action("Properties2"), fixture.action("About1"),
                          fixture.action("runReportAction"), fixture.action("playListAction")})
        QVERIFY(item->shortcut().isEmpty());

    QCOMPARE(fixture.startButton()->text(), QStringLiteral("Play Events"));
    QCOMPARE(fixture.stopButton()->text(), QStringLiteral("Stop Events"));
    QCOMPARE(fixture.startButton()->width(), 88);
    for (const QIcon &icon : {fixture.startButton()->icon(), fixture.stopButton()->icon(),
                              fixture.action("Exit1")->icon(), fixture.action("About1")->icon()})
        QVERIFY(!icon.pixmap(16, 16).isNull()); // the SVG icons are drawn
    // Starting the program must not start a run; the runner's timer stays off until the operator
    // asks for one.
    QVERIFY(!fixture.session()->runner().timer().enabled());
}

// Start-up creates the folders that are missing and leaves one that exists, with its contents, as
// it was.
void TestMainWindow::workingFolders()
{
    ProgramFixture fixture;
    // Temp is made by hand with a file in it, while EventLog and Help are left for start-up to
    // create, so both cases are met in one start.
    QVERIFY(QDir(fixture.folder()).mkdir(QStringLiteral("Temp")));
    fixture.writeFile(QStringLiteral("Temp/keep.txt"), "x");
    QVERIFY(fixture.start(false));
    QCOMPARE(fixture.session()->applicationFolder(), fixture.folder());
    // The folder names end in a slash. Other tests here depend on that when they append a file
    // name directly.
    QCOMPARE(fixture.session()->eventLogFolder(), fixture.folder() + QStringLiteral("EventLog/"));
    QCOMPARE(fixture.session()->tempFolder(), fixture.folder() + QStringLiteral("Temp/"));
    QCOMPARE(fixture.session()->helpFolder(), fixture.folder() + QStringLiteral("Help/"));
    for (const char *name : {"EventLog", "Temp", "Help"})
        QVERIFY(QFileInfo(fixture.folder() + QLatin1String(name)).isDir());
    QVERIFY(QFileInfo::exists(fixture.folder() + QStringLiteral("Temp/keep.txt")));
    // Creating folders, or finding one already there, must not put up a message box.
    QCOMPARE(fixture.boxes, QStringList());
    for (ServerLink *link : fixture.session()->serverLinks())
        QVERIFY(link);
}

// A plain file that bears the folder's name makes creation fail on each platform and for each
// user, which taking away write access would not do for an administrator.
void TestMainWindow::folderThatCannotBeCreated()
{
    ProgramFixture fixture;
    fixture.writeFile(QStringLiteral("EventLog"), "a plain file");
    fixture.writeFile(QStringLiteral("Help"), "another");
    QVERIFY(fixture.start());
    // The breaks in the box text are bare carriage returns, and %1 takes the full path with its
    // closing slash.
    const QString message = QStringLiteral(
        "Cannot Create Folder: \r\r%1\r\rThis folder is essential to the function of Brevanto "
        "DI\rPlease ensure that the application folder has write-access.");
    // One box for each blocked folder, EventLog before Help. Temp is not blocked and so adds no
    // box between them.
    QCOMPARE(fixture.boxes,
             (QStringList{message.arg(fixture.folder() + QStringLiteral("EventLog/")),
                          message.arg(fixture.folder() + QStringLiteral("Help/"))}));
    // The window opens all the same; logging stays off without its folder.
    QVERIFY(fixture.window()->isVisible());
    QVERIFY(!fixture.program->eventLog->loggingEnabled());
}

// The first activation of the window turns logging on, clears the pane and sends
// firstActivationDone. Later activations must do none of this again.
void TestMainWindow::firstActivationOnly()
{
    ProgramFixture fixture;
    // start(false) stops short of the first activation, so that the state before it can be looked
    // at.
    QVERIFY(fixture.start(false));
    MainWindow *window = fixture.window();
    // The spy has to be in place before the window is shown, since it records only what is sent
    // after its creation.
    QSignalSpy done(window, &MainWindow::firstActivationDone);
    // Puts a line on the pane so that the clearing can be seen: the count below falls back to 0.
    window->appendStatus(QStringLiteral("before"));
    QVERIFY(!fixture.program->eventLog->loggingEnabled());

    window->showWithStoredPlacement();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(fixture.program->eventLog->loggingEnabled());
    QCOMPARE(fixture.statusPane()->lineCount(), 0);
    QCOMPARE(done.size(), 1);

    window->appendStatus(QStringLiteral("after"));
    // A second window takes the activation away, so that going back to the main window is a real
    // second activation and not a call without effect.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(fixture.statusPane()->lineCount(), 1); // not cleared a second time
    QCOMPARE(done.size(), 1);
}

// The clean-up that the first activation arms: once an hour, files older than 15 days.
void TestMainWindow::firstActivationKeepsFifteenDaysCheckedHourly()
{
    ProgramFixture fixture;
    // The default start goes through the first activation, which the two checks on the log rely
    // on.
    QVERIFY(fixture.start());
    EventLog *log = fixture.program->eventLog.get();
    QVERIFY(log->loggingEnabled());
    QVERIFY(log->clearTimer().enabled());
    const QString folder = fixture.folder() + QStringLiteral("EventLog/");
    const QDateTime now = QDateTime::currentDateTime();
    // The names are chosen against the ages: the younger file has the earlier date in its name,
    // and both dates are long past. Only a clean-up that goes by the modification time keeps one
    // and removes the other.
    const QString younger = folder + QStringLiteral("EventLog2000_01_01.txt");
    const QString older = folder + QStringLiteral("EventLog2000_01_02.txt");
    // The ages are 348 and 372 hours, 12 hours to either side of the limit of 15 * 24 = 360, so
    // the time the test itself takes cannot tip the result.
    for (const auto &[path, hoursOld] : {std::pair{younger, 14 * 24 + 12}, {older, 15 * 24 + 12}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Qt sets a file's time only while the file is open, hence the call before the object goes
        // out of scope.
        QVERIFY(file.setFileTime(now.addSecs(-3600 * qint64(hoursOld)),
                                 QFileDevice::FileModificationTime));
    }
    // The clean-up reports its end by a signal, so the spy must exist before it is begun.
    QSignalSpy finished(log, &EventLog::clearEventLogsFinished);
    log->onClearTimer(); // the first hour
    // wait() runs the event loop and counts only signals that come after it was called, so this
    // also shows that the clean-up ends later and not inside onClearTimer().
    QVERIFY(finished.wait());
    QVERIFY(QFileInfo::exists(younger));
    QVERIFY(!QFileInfo::exists(older));
}

// Each status line begins with a stamp of 15 characters: 2 + 1 + 2 + 1 + 2 + 1 + 3 = 12 for the
// time, then a colon and two spaces. Several tests below cut the stamp off with mid(15), which
// holds as long as the separator is one character.
void TestMainWindow::statusLineFormat()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start(false));
    StatusPane *pane = fixture.statusPane();
    fixture.window()->appendStatus(QStringLiteral("STATUS - Play List Started"));
    fixture.window()->appendStatus(QString());
    const QStringList lines = pane->lines();
    QCOMPARE(lines.size(), 2);
    // The locale's time separator between the fields, then always a colon.
    const QString separator =
        QRegularExpression::escape(StatusPane::timeSeparatorOf(QLocale::system()));
    // The separator was escaped because a "." would match any character in the pattern. arg() puts
    // it in place of all three %1 at once.
    const QRegularExpression stamp(
        QStringLiteral("^\\d{2}%1\\d{2}%1\\d{2}%1\\d{3}:  ").arg(separator));
    QVERIFY(stamp.match(lines[0]).hasMatch());
    QCOMPARE(lines[0].mid(15), QStringLiteral("STATUS - Play List Started"));
    // An empty text still gets its stamp, so the line on the pane is not empty. That matters
    // because an empty last line would be filled by the next text.
    QCOMPARE(lines[1].size(), 15); // the time, a colon and two spaces
}

// clang-format off
void TestMainWindow::timeSeparator_data()
{
    // Each row names a locale and the one character expected between the time fields, whatever
    // else the locale's time format holds, such as an AM/PM mark.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("separator");

    QTest::newRow("C") << QLocale::c() << ":";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ":";
    QTest::newRow("US English, 12-hour") << QLocale(QLocale::English, QLocale::UnitedStates) << ":";
    QTest::newRow("Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << ".";
    QTest::newRow("Danish") << QLocale(QLocale::Danish, QLocale::Denmark) << ".";
    // "HH 'h' mm": words between the fields are no separator.
    QTest::newRow("Canadian French") << QLocale(QLocale::French, QLocale::Canada) << ":";
}
// clang-format on

void TestMainWindow::timeSeparator()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, separator);

    QCOMPARE(StatusPane::timeSeparatorOf(locale), separator);
    QCOMPARE(StatusPane::stampedLine(QTime(14, 3, 7, 45), StatusPane::timeSeparatorOf(locale),
                                     u"STATUS - Play List Started"),
             QStringList({"14", "03", "07", "045"}).join(separator) +
                 QStringLiteral(":  STATUS - Play List Started"));
    // Midnight must show as 00, and an empty text must leave the closing colon and both spaces in
    // place.
    QCOMPARE(StatusPane::stampedLine(QTime(0, 0, 0, 999), separator, u""),
             QStringList({"00", "00", "00", "999"}).join(separator) + QStringLiteral(":  "));
}

// clang-format off
void TestMainWindow::statusPaneKeepsNewest24_data()
{
    // "texts" are handed to addLine() one by one; "kept" is what the pane must hold afterwards,
    // oldest first. Each row ends with exactly 24 lines.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("kept");

    QStringList numbered;
    for (int i = 1; i <= 25; ++i)
        numbered.append(QString::number(i));
    // One line too many: "1" goes and "2" to "25" stay.
    QTest::newRow("25 lines") << numbered << numbered.mid(1);
    // 22 texts of one line and one text of three make 25 lines out of 23 texts, so "1" must go.
    // Counting texts instead of lines would keep it.
    QStringList multiLine = numbered.mid(0, 22);
    multiLine.append(QStringLiteral("a\r\nb\nc"));
    QTest::newRow("line breaks count") << multiLine << numbered.mid(1, 21) + QStringList{"a", "b", "c"};
    QStringList separated = numbered.mid(0, 22);
    // Qt's text documents break at these two characters as well, so they count just as "\n" does.
    separated.append(QStringLiteral(u"a\u2028b\u2029c"));
    QTest::newRow("line and paragraph separators count") << separated << numbered.mid(1, 21) + QStringList{"a", "b", "c"};
    // The 20 numbers and "a" to "d" make exactly 24 lines. If the breaks after "a" and "c" left
    // empty lines behind, there would be 26 and the first two numbers would be lost.
    QTest::newRow("a text after a line break fills the empty line") << numbered.mid(0, 20) + QStringList{"a\n", "b", "c\r\n", "d"} << numbered.mid(0, 20) + QStringList{"a", "b", "c", "d"};
    // More texts than the pane takes in one batch, every tenth of two lines.
    QStringList burst;
    // The lines that the texts above break into, worked out beside them: 130 numbers and 13 times
    // "x" make 143. The last 24 of them begin with "110".
    QStringList burstLines;
    for (int i = 1; i <= 130; ++i) {
        burst.append(i % 10 == 0 ? QString::number(i) + QStringLiteral("\nx") : QString::number(i));
        burstLines.append(QString::number(i));
        if (i % 10 == 0)
            burstLines.append(QStringLiteral("x"));
    }
    QTest::newRow("a burst longer than the pane") << burst << burstLines.mid(burstLines.size() - 24);
}
// clang-format on

void TestMainWindow::statusPaneKeepsNewest24()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, kept);

    // The pane works without a window or a program around it, and it is never shown here.
    StatusPane pane;
    for (const QString &text : texts)
        pane.addLine(text);
    QCOMPARE(pane.lines(), kept);

    // Typed text counts as well.
    pane.moveCursor(QTextCursor::End);
    // The pane is full at this point. "typed" goes on the end of the last line, Return opens a
    // 25th line, so the oldest one drops out, and "more" stands alone on the new last line.
    QTest::keyClicks(&pane, QStringLiteral("typed"));
    QTest::keyClick(&pane, Qt::Key_Return);
    QTest::keyClicks(&pane, QStringLiteral("more"));
    QCOMPARE(pane.lineCount(), StatusPane::MaxLines);
    QCOMPARE(pane.lines().last(), QStringLiteral("more"));
}

// clang-format off
void TestMainWindow::statusPaneTakesLinesInBatches_data()
{
    // The mark itself never reaches the pane; see the loop in the test.
    QTest::addColumn<QStringList>("texts"); // "|": the pane is read there, taking what it holds
    QTest::addColumn<QStringList>("kept");

    // Builds prefix1, prefix2 and so on, with both ends included: ("o", 7, 20) gives 14 lines.
    const auto numbered = [](const QString &prefix, int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out.append(prefix + QString::number(i));
        return out;
    };
    // The break after "a" leaves an empty last line, which "b" fills. The empty text then opens
    // another, which "c" fills. Reading the pane in between must not close such a line.
    QTest::newRow("a line break leaves the next line open") << QStringList{"a\n", "|", "b", "|", "", "|", "c"} << QStringList{"a", "b", "c"};
    // The second empty text lands in the line the first one opened, and "b" fills that same line,
    // so a row of empty texts takes up one line at most.
    QTest::newRow("empty texts in one batch") << QStringList{"a", "", "", "b\r\n", "", "c"} << QStringList{"a", "b", "c"};
    // 20 old and 10 new lines make 30, so 6 old ones go and "o7" to "o20" stay above the new ones.
    QTest::newRow("a batch within the pane scrolls the old lines") << numbered("o", 1, 20) + QStringList{"|"} + numbered("n", 1, 10) << numbered("o", 7, 20) + numbered("n", 1, 10);
    // 30 new lines are more than the pane holds: all old ones go, and so do the first 6 of the
    // new.
    QTest::newRow("a batch past the pane replaces what it showed") << numbered("o", 1, 5) + QStringList{"|"} + numbered("n", 1, 30) << numbered("n", 7, 30);
    // A single text can overflow the pane by itself. The bare carriage returns between its parts
    // count as line breaks.
    QTest::newRow("a text of many lines cut at the head") << QStringList{"old", "|", numbered("m", 1, 30).join("\r")} << numbered("m", 7, 30);
    // "n1" fills the open line under "old", which gives 25 lines in all, so "old" must go although
    // the batch is no longer than the pane.
    QTest::newRow("a batch of exactly the pane after an open line") << QStringList{"old\n", "|"} + numbered("n", 1, 24) << numbered("n", 1, 24);
}
// clang-format on

// What the program's lines leave shown does not depend on when the pane takes them.
void TestMainWindow::statusPaneTakesLinesInBatches()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, kept);

    StatusPane pane;
    for (const QString &text : texts) {
        // Called for its effect: asking for the count makes the pane take the texts it has held
        // back so far, which ends the batch.
        if (text == QLatin1String("|"))
            pane.lineCount();
        else
            pane.addLine(text);
    }
    QCOMPARE(pane.lines(), kept);
    // The document's own text has to agree with lines(), with no extra empty line at its end.
    QCOMPARE(pane.toPlainText(), kept.join(u'\n'));
}

// clang-format off
void TestMainWindow::statusPaneShowsHeadOfLongLines_data()
{
    // "text" is one call of addLine(), which may hold several lines; "shown" is what the pane
    // makes of it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    const QString ellipsis(QChar(0x2026));
    const int bound = StatusPane::MaxShownLineLength;
    // A line of exactly the bound is shown whole and gets no ellipsis.
    QTest::newRow("at the bound") << QString(bound, 'a') << QStringList{QString(bound, 'a')};
    // The ellipsis comes on top of the bound, so a line that was cut shows bound + 1 characters.
    QTest::newRow("one past the bound") << QString(bound + 1, 'a') << QStringList{QString(bound, 'a') + ellipsis};
    QTest::newRow("megabytes") << QString(3'000'000, 'x') << QStringList{QString(bound, 'x') + ellipsis};
    // The bound applies to each line after the text is split, and "\r\n", "\r" and "\n" each split
    // it once. Short lines between long ones come through unchanged.
    QTest::newRow("each line of a text on its own") << QStringLiteral("head\r\n") + QString(5000, 'y') + QStringLiteral("\rtail\n") + QString(bound + 7, 'z') << QStringList{"head", QString(bound, 'y') + ellipsis, "tail", QString(bound, 'z') + ellipsis};
}
// clang-format on

void TestMainWindow::statusPaneShowsHeadOfLongLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    StatusPane pane;
    // The lines before and after show that the cut stays within its own text.
    pane.addLine(QStringLiteral("before"));
    pane.addLine(text);
    pane.addLine(QStringLiteral("after"));
    QCOMPARE(pane.lines(), QStringList{"before"} + shown + QStringList{"after"});
}

// A line of the greatest length allowed reaches the server byte for byte, while the pane and the
// log show only its head.
void TestMainWindow::longPlayListLineGoesOutWhole()
{
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    ProgramFixture fixture;
    // Without the wait for an acknowledgement the runner needs no reply, and this server gives
    // none. Enable is not set here, and the link is still expected to come up.
    fixture.writeSettings(QStringLiteral("[Brevanto_DI_Server]\r\nPort=%1\r\n"
                                         "[Playlist]\r\nWaitACK=0\r\n")
                              .arg(server.serverPort())
                              .toLatin1());
    // As long as a line may be: 1 MiB.
    const QByteArray line =
        "1,LONG," + QByteArray(LineLengthLimit::MaxLineBytes - 11, 'x') + ",END";
    // The 11 bytes taken off the limit are the 7 of "1,LONG," and the 4 of ",END", so the line has
    // exactly MaxLineBytes. The line break after it does not count towards the limit.
    fixture.writeFile(QStringLiteral("_Election_Playlist.txt"), line + "\r\n");
    QVERIFY(fixture.start());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket *peer = server.nextPendingConnection();
    // The server can see the connection before the session does, so Play waits until the session
    // knows of it too.
    QTRY_VERIFY(fixture.session()->serverConnected());

    QByteArray received;
    // The line arrives in many pieces, which are gathered here. The connection is made before Play
    // is pressed so that no piece is missed.
    connect(peer, &QTcpSocket::readyRead, peer, [&] { received += peer->readAll(); });
    fixture.startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(received.size() >= line.size(), 15000);
    fixture.stopButton()->click();
    // An exact comparison: the line break that ends the line in the file is not sent with it.
    QCOMPARE(received, line);

    const QString sent = fixture.statusPane()->lines().at(1);
    // The bound covers the whole pane line, stamp and phrase included; the one character more is
    // the ellipsis.
    QCOMPARE(sent.size(), StatusPane::MaxShownLineLength + 1);
    QVERIFY(sent.mid(15).startsWith(RunnerPhrases::dataSentStatus(u"1,LONG,xxx")));
    QVERIFY(sent.endsWith(QChar(0x2026)));

    // The log is read only after the program has shut down, so that what was logged is in the file
    // by then.
    QVERIFY(fixture.program->shutdown());
    const QDir logs(fixture.session()->eventLogFolder());
    const QStringList files = logs.entryList(QDir::Files);
    // The whole run writes to a single log file, so the first entry is the one to read.
    QCOMPARE(files.size(), 1);
    QFile log(logs.filePath(files.first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log names a long line by its head and its length.
    const QByteArray logged =
        line.left(256) + "... (" + QByteArray::number(line.size()) + " bytes)\r\n";
    const QByteArray content = log.readAll();
    // The shortened form, 256 bytes and then "... (1048576 bytes)", is expected in both entries
    // that name the sent line.
    QVERIFY(content.contains(RunnerPhrases::tickSent(u"").toUtf8() + logged));
    QVERIFY(content.contains("; Sent: " + logged));
}

// A server that accepts and never reads: once a send finds it has taken nothing since the
// previous send, the status pane says so, once.
void TestMainWindow::serverThatStopsReadingShowsOnThePane()
{
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        // Its event loop takes one byte from the system, then stops.
        server.nextPendingConnection()->setReadBufferSize(1);
    });
    ProgramFixture fixture;
    // The timings are part of the fixture and have to be set before start() builds the program
    // from it.
    fixture.timings.playList.msPerIntervalSecond = 100; // 3 "seconds" are 300 ms
    fixture.writeSettings(QStringLiteral("[Brevanto_DI_Server]\r\nPort=%1\r\n"
                                         "[Playlist]\r\nWaitACK=0\r\n")
                              .arg(server.serverPort())
                              .toLatin1());
    // 100 lines of 400,000 bytes are about 40 MB, far more than the first few sends need to fill
    // the system's socket buffers, so the link is left with bytes it cannot pass on. The leading
    // number runs from 1 to 6 and round again.
    QByteArray list;
    for (int i = 0; i < 100; ++i)
        list += QByteArray::number(i % 6 + 1) + ',' + QByteArray(400'000, 'x') + "\r\n";
    fixture.writeFile(QStringLiteral("_Election_Playlist.txt"), list);
    QVERIFY(fixture.start());
    QTRY_VERIFY(fixture.session()->primaryLink()->isConnected());

    const QString stopped = LinkPhrases::StoppedReadingHead.toString();
    // Counts the matching lines the pane shows at the moment of the call. It looks for the phrase
    // inside the line because a stamp stands before it.
    const auto shown = [&] {
        const QStringList lines = fixture.statusPane()->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString &line) { return line.contains(stopped); });
    };
    fixture.startButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(shown() > 0, 30000);
    // At 300 ms between lines this leaves time for about three more sends, each of which would
    // repeat the message if it were not given only once.
    QTest::qWait(1000); // more sends to the same stalled server
    fixture.stopButton()->click();
    QCOMPARE(shown(), 1);
    // What waits to be sent is bounded, so a stalled server cannot make the program's memory grow
    // with each line played.
    QVERIFY(fixture.session()->primaryLink()->unsentBytes() <= ClientSocket::MaxUnsentBytes);
}

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    // The counter sees the widget's events before the widget does. Qt drops the filter by itself
    // when either of the two is destroyed.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the widget still paints; true would swallow it
        // and change what is being measured.
        return false;
    }
};

} // namespace

// A new line in a full pane repaints its lines, neither the scroll bars, whose ranges stay,
// nor, under the program's style sheet, the panel beneath it.
void TestMainWindow::statusPaneRepaintsOnlyWhatChanged()
{
    QFrame panel;
    // The names of the panel and the pane are what the style sheet's selectors match. With other
    // names the rules would not apply and the test would prove nothing about them.
    panel.setObjectName(QStringLiteral("Panel1"));
    panel.setStyleSheet(QStringLiteral(
        "QFrame#Panel1 { border: 1px solid #7f93b0; background-color: #e6ebf2; }"
        "QPlainTextEdit#mem_Status { border: 1px solid #8fa2bd; background-color: #ffffff; }"));
    // The panel owns the pane and deletes it at the end of the test.
    auto *pane = new StatusPane(&panel);
    pane->setObjectName(QStringLiteral("mem_Status"));
    pane->setGeometry(10, 10, 400, 200);
    panel.resize(420, 220);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The pane is filled first, so later lines replace old ones and the vertical range stays as it
    // is. The i % 10 keeps each text at one digit, so the lines differ little in width.
    for (int i = 0; i < StatusPane::MaxLines; ++i)
        pane->addLine(QStringLiteral("line %1").arg(i % 10));
    QTRY_VERIFY(!pane->repaintPending());
    QTest::qWait(50); // the batch's own paint
    // The counters are attached only now, after the paints of showing and filling, so they start
    // from 0 with the pane at rest.
    PaintCounter beneath(&panel);
    PaintCounter vertical(pane->verticalScrollBar());
    PaintCounter horizontal(pane->horizontalScrollBar());
    PaintCounter text(pane->viewport());
    // Each round adds three lines and waits until they are painted. After round i the text must
    // have been painted at least i + 1 times, which shows that the zeros below do not come from a
    // pane that never painted.
    for (int i = 0; i < 3; ++i) {
        pane->addLine(QStringLiteral("next %1").arg(i));
        pane->addLine(QStringLiteral("more %1").arg(i));
        pane->addLine(QStringLiteral("last %1").arg(i));
        QTRY_VERIFY(!pane->repaintPending());
        QTRY_VERIFY(text.paints > i);
    }
    QCOMPARE(pane->lines().constLast(), QStringLiteral("last 2"));
    QCOMPARE(vertical.paints, 0);
    QCOMPARE(horizontal.paints, 0);
    QCOMPARE(beneath.paints, 0);
    // The lines still show on white, as the sheet says.
    const QImage shown = pane->viewport()->grab().toImage();
    // A point close to the lower right corner, away from the short texts. Grabbing the viewport
    // makes it draw again, which is why this comes after the counts are compared.
    QCOMPARE(shown.pixelColor(shown.width() - 2, shown.height() - 2), QColor(Qt::white));
}

// Lines from the program wait for a paint they share, while typing is painted at once and takes
// the waiting lines along.
void TestMainWindow::statusPanePaintsItsLines()
{
    StatusPane pane;
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // Clearing takes the lines not painted yet as well.
    pane.addLine(QStringLiteral("cleared"));
    pane.clear();
    // The program's lines are painted a moment later, all at once ...
    pane.addLine(QStringLiteral("one"));
    pane.addLine(QStringLiteral("two"));
    QCOMPARE(pane.lines(), (QStringList{"one", "two"}));
    // Reading the lines has put them into the document but has not painted them; the paint is
    // still to come.
    QVERIFY(pane.repaintPending());
    QTRY_VERIFY(!pane.repaintPending());
    // Once the paint is done, updates must be on for the pane and its viewport, or later changes
    // would stay invisible.
    QVERIFY(pane.updatesEnabled());
    QVERIFY(pane.viewport()->updatesEnabled());
    // ... and what the operator types at once.
    pane.addLine(QStringLiteral("three"));
    pane.setFocus();
    // addLine() does not have to move the cursor, so it is put at the end; the "!" then lands
    // behind "three".
    pane.moveCursor(QTextCursor::End);
    QTest::keyClicks(&pane, QStringLiteral("!"));
    // No event loop has been left to run since the key press, so the typing itself must have
    // brought the waiting line onto the screen.
    QVERIFY(!pane.repaintPending());
    QVERIFY(pane.updatesEnabled());
    QCOMPARE(pane.lines(), (QStringList{"one", "two", "three!"}));
}

// clang-format off
void TestMainWindow::keyboardLeavesStatusPane_data()
{
    // Keys and modifiers travel as plain ints, a type the table knows already, and are cast back
    // in the test.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
    // Qt reports Tab with Shift held down as a key of its own, Backtab, so the rows with Shift
    // send that.
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier);
}
// clang-format on

// F5 and F6 act as the buttons do, on the press itself, and every press counts.
void TestMainWindow::keysActOnEachPressAtOnce()
{
    ProgramFixture fixture;
    fixture.writeFile(PlayListRunner::PlayListFileName, "5,A\r\n");
    QVERIFY(fixture.start());
    MainWindow *window = fixture.window();
    // Counts the pane lines that contain the text, whatever stamp stands before it.
    const auto said = [&](QStringView text) {
        return int(fixture.statusPane()->lines().filter(text).size());
    };

    QTest::keyClick(window, Qt::Key_F5);
    QVERIFY(fixture.session()->loading()); // the list is read off the GUI thread
    QTRY_VERIFY(fixture.session()->playing());
    QCOMPARE(said(RunnerPhrases::PlayListStarted), 1);
    // The first press stops the run. The second finds nothing playing and must write its status
    // line all the same, which makes two.
    QTest::keyClick(window, Qt::Key_F6);
    QTest::keyClick(window, Qt::Key_F6);
    // Checked without waiting: the stop has to take effect within the key press and not on a later
    // turn of the event loop.
    QVERIFY(!fixture.session()->playing());
    QCOMPARE(said(RunnerPhrases::PlayListStoppedStatus), 2);
    // Nothing more comes later.
    QTest::qWait(200);
    QCOMPARE(said(RunnerPhrases::PlayListStoppedStatus), 2);
    QCOMPARE(said(RunnerPhrases::PlayListStarted), 1);
}

// Tab and its variants move the focus out of the pane. In an editable text field Tab would by
// default type a tab character, and the operator could not leave by keyboard.
void TestMainWindow::keyboardLeavesStatusPane()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);

    ProgramFixture fixture;
    QVERIFY(fixture.start());
    StatusPane *pane = fixture.statusPane();
    QCOMPARE(pane->accessibleName(), QStringLiteral("Status"));
    fixture.window()->appendStatus(QStringLiteral("STATUS - Play List Started"));
    const QString before = pane->toPlainText();
    pane->setFocus();
    QTRY_VERIFY(pane->hasFocus());
    QTest::keyClick(pane, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(!pane->hasFocus());
    // The focus must have gone to another widget of the program and not simply have been lost.
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(pane->toPlainText(), before);
}

// The label follows the primary link by looking at intervals: every 10 s while connected and every
// second while not, so a link that comes back is shown soon.
void TestMainWindow::indicatorFollowsLink()
{
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    ProgramFixture fixture;
    fixture.writeSettings(
        QStringLiteral("[Brevanto_DI_Server]\r\nPort=%1\r\n").arg(server.serverPort()).toLatin1());
    QVERIFY(fixture.start());
    // Right after switching on, the dialog's handler already says "NOT Connected".
    QTRY_COMPARE(fixture.indicator()->text(), AppPhrases::IndicatorConnected);
    QCOMPARE(fixture.indicator()->colour(), ConnectionIndicator::Navy);
    QCOMPARE(fixture.indicator()->checkIntervalMs(), 10000);

    QTRY_VERIFY(server.hasPendingConnections());
    // Deleting the server's socket closes the connection from the far side, which the link notices
    // once the event loop runs.
    delete server.nextPendingConnection(); // the server closes its side
    QTRY_VERIFY(!fixture.session()->primaryLink()->isConnected());
    // The label lags until the next look, at most 10 s later; a look now shows it.
    fixture.indicator()->check();
    QCOMPARE(fixture.indicator()->text(), AppPhrases::IndicatorNotConnected);
    QCOMPARE(fixture.indicator()->colour(), ConnectionIndicator::Red);
    QCOMPARE(fixture.indicator()->checkIntervalMs(), 1000);
}

// clang-format off
void TestMainWindow::linkFollowsSettings_data()
{
    // "linkCalled" is true when either setting is on: waiting for acknowledgements needs the link
    // even if the switch is off. With both off, start-up leaves link and label untouched, and the
    // label is empty.
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<bool>("linkCalled");
    QTest::addColumn<QString>("label");

    const QString notConnected = AppPhrases::IndicatorNotConnected.toString();
    QTest::newRow("enable, wait") << true << true << true << notConnected;
    QTest::newRow("enable only") << true << false << true << notConnected;
    QTest::newRow("wait only") << false << true << true << notConnected;
    QTest::newRow("neither") << false << false << false << "";
}
// clang-format on

// The settings file read at start-up reaches the primary link, the indicator and the run;
// every later application of the connection switches the link again.
void TestMainWindow::linkFollowsSettings()
{
    QFETCH(bool, enable);
    QFETCH(bool, waitAck);
    QFETCH(bool, linkCalled);
    QFETCH(QString, label);

    // Listens only to be given a port and then lets it go. With nobody listening there, the
    // connection cannot come up and the label has one expected text.
    QTcpServer closed;
    QVERIFY(TestSupport::listenOnSettingsPort(closed));
    const quint16 port = closed.serverPort();
    closed.close();
    ProgramFixture fixture;
    fixture.writeSettings("[Brevanto_DI_Server]\nIP=127.0.0.1\nPort=" + QByteArray::number(port) +
                          "\nEnable=" + (enable ? "1" : "0") +
                          "\n[PlayList]\nInterval=9\nWaitACK=" + (waitAck ? "1" : "0") + "\n");
    QVERIFY(fixture.start(false));
    MainWindow *window = fixture.window();
    ServerLink *link = fixture.session()->primaryLink();
    QCOMPARE(link->connectionSwitch(), enable);
    // The connect operation stores the address it was given; untouched it stays empty.
    QCOMPARE(link->serverAddress().isEmpty(), !linkCalled);
    if (linkCalled)
        QCOMPARE(link->serverPort(), int(port));
    QCOMPARE(fixture.indicator()->text(), label);
    // The interval and the wait come from a different section than the address, so the two checks
    // here cover the reading of that one.
    QCOMPARE(fixture.session()->playListIntervalSeconds(), 9);
    QCOMPARE(fixture.session()->waitForAcknowledgement(), waitAck);

    // The Properties dialog, built when the menu first asks for it, shows what start-up read
    // and applies nothing by being built or shown.
    LiveSettings *settings = fixture.program->settings.get();
    QSignalSpy applied(settings, &LiveSettings::connectionApplied);
    // The starting values are ones the dialog would not show together. If the timer finds no
    // dialog, the comparisons fail on them without touching a null pointer.
    struct Shown
    {
        QString name, address;
        bool addressEditable = false, enable = false, waitAck = false;
        int port = -1, interval = -1;
    } shown;
    // Armed before the menu item is triggered, because the trigger returns only after the dialog
    // has closed; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(100, window, [&shown] {
        QWidget *properties = QApplication::activeModalWidget();
        if (!properties)
            return;
        shown.name = properties->objectName();
        const auto *address = properties->findChild<QLineEdit *>(QStringLiteral("txt_IP"));
        shown.address = address->text();
        shown.addressEditable = address->isEnabled();
        shown.port = properties->findChild<QSpinBox *>(QStringLiteral("jv_Port"))->value();
        shown.enable =
            properties->findChild<QCheckBox *>(QStringLiteral("chk_Enable"))->isChecked();
        shown.interval =
            properties->findChild<QSpinBox *>(QStringLiteral("jv_Play_List_Interval"))->value();
        shown.waitAck =
            properties->findChild<QCheckBox *>(QStringLiteral("chk_PlayList_ACK"))->isChecked();
        // The dialog must be closed from here, or the trigger below would not return.
        properties->findChild<QToolButton *>(QStringLiteral("cmdExit"))->click();
    });
    fixture.action("Properties2")->trigger();
    QCOMPARE(shown.name, QStringLiteral("frmProperties"));
    QCOMPARE(shown.address, QStringLiteral("127.0.0.1"));
    // The address can be edited only while the connection is switched off.
    QCOMPARE(shown.addressEditable, !enable);
    QCOMPARE(shown.port, int(port));
    QCOMPARE(shown.enable, enable);
    QCOMPARE(shown.interval, 9);
    QCOMPARE(shown.waitAck, waitAck);
    QCOMPARE(applied.size(), 0);
    QCOMPARE(link->connectionSwitch(), enable);

    // The switch is turned to the opposite of what start-up read, so each row sees a real change,
    // either on to off or off to on.
    settings->setConnectionOn(!enable);
    settings->setAddress(QStringLiteral("127.0.0.2"));
    settings->applyConnection();
    QCOMPARE(link->connectionSwitch(), !enable);
    QCOMPARE(link->serverAddress(), QStringLiteral("127.0.0.2"));
    // This holds for each row, including "neither", whose label was empty until the connection was
    // applied for the first time.
    QCOMPARE(fixture.indicator()->text(), AppPhrases::IndicatorNotConnected);
}

// Switched off while connected: the text says so at once and the next look comes within a
// second; the colour waits for that look.
void TestMainWindow::indicatorAfterSwitchingOff()
{
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    ProgramFixture fixture;
    fixture.writeSettings(
        QStringLiteral("[Brevanto_DI_Server]\r\nPort=%1\r\n").arg(server.serverPort()).toLatin1());
    QVERIFY(fixture.start());
    QTRY_COMPARE(fixture.indicator()->text(), AppPhrases::IndicatorConnected);
    // The long interval is the starting point: the drop to 1000 below shows that switching off
    // brings the next look forward.
    QCOMPARE(fixture.indicator()->checkIntervalMs(), 10000);

    LiveSettings *settings = fixture.program->settings.get();
    settings->setConnectionOn(false);
    settings->applyConnection();
    QVERIFY(!fixture.session()->primaryLink()->isConnected());
    QCOMPARE(fixture.indicator()->text(), AppPhrases::IndicatorNotConnected);
    // Still the old colour, because the event loop has not run since the switch and so no look has
    // taken place.
    QCOMPARE(fixture.indicator()->colour(), ConnectionIndicator::Navy);
    QCOMPARE(fixture.indicator()->checkIntervalMs(), 1000);
    // The wait of QTRY_COMPARE is 5 s by default, enough for a look after one second but not for
    // one after ten.
    QTRY_COMPARE(fixture.indicator()->colour(), ConnectionIndicator::Red);
}

// Closing the window stores its placement; the check reads it back through a store of its own and
// not through the window.
void TestMainWindow::placementSavedOnClose()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    fixture.window()->move(40, 30);
    fixture.window()->close();
    const auto stored = PlacementStore().load();
    QVERIFY(stored.has_value());
    QCOMPARE(stored->showState, WindowPlacement::ShowState::Normal);
    // Only the size is compared. The position may differ from the one asked for, since the window
    // system can shift a window.
    QCOMPARE(stored->geometry.size(), fixture.window()->normalGeometry().size());
}

// The About box is checked twice: its parts and texts while it is not yet shown, then its
// behaviour as a modal dialog.
void TestMainWindow::aboutBox()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    AboutDialog *about = fixture.program->aboutDialog();
    auto *productNameLabel = about->findChild<QLabel *>(QStringLiteral("lbl_ProductName"));
    auto *versionLabel = about->findChild<QLabel *>(QStringLiteral("lbl_Version"));
    auto *commentsLabel = about->findChild<QLabel *>(QStringLiteral("lbl_Comments"));
    auto *informationLabel = about->findChild<QLabel *>(QStringLiteral("lbl_Information"));
    auto *contactLabel = about->findChild<QLabel *>(QStringLiteral("Label1"));
    auto *closeButton = about->findChild<QPushButton *>(QStringLiteral("cmd_Close"));
    // findChild() gives null for a name or type that does not match, so all parts are checked
    // before the first is used. The list type is spelled out because labels and a button have only
    // the base class in common.
    for (const QWidget *part :
         std::initializer_list<const QWidget *>{productNameLabel, versionLabel, commentsLabel,
                                                informationLabel, contactLabel, closeButton})
        QVERIFY(part);
    QCOMPARE(about->windowTitle(), QStringLiteral("About..."));
    QCOMPARE(about->size(), QSize(295, 220));
    QCOMPARE(productNameLabel->text(), QStringLiteral("Brevanto DI"));
    QCOMPARE(versionLabel->text(), QStringLiteral("(Version: 1.0.1.0)"));
    QCOMPARE(commentsLabel->text(),
             QStringLiteral("A test application that emulates Election commands as sent from the "
                            "Palvern DI"));
    // This label repeats the comments text but stays hidden, as the last check of the test
    // confirms.
    QCOMPARE(informationLabel->text(), commentsLabel->text());
    QVERIFY(contactLabel->text().startsWith(QLatin1String("Contact: ")));
    QVERIFY(contactLabel->text().endsWith(QLatin1String(".invalid")));
    QCOMPARE(closeButton->text(), QStringLiteral("Exit"));
    // The button lies close to the lower right corner: its right edge is at 212 + 75 = 287 of 295
    // and its lower edge at 196 + 22 = 218 of 220.
    QCOMPARE(closeButton->geometry(), QRect(212, 196, 75, 22));

    // Shown modally from the menu; "Exit" ends it, and a second showing shows the same.
    for (int showing = 0; showing < 2; ++showing) {
        // The click has to be arranged beforehand, since trigger() returns only when the dialog
        // has ended.
        QTimer::singleShot(100, about, [about, closeButton] {
            QVERIFY(about->isVisible());
            QVERIFY(QApplication::activeModalWidget() == about);
            closeButton->click();
        });
        fixture.action("About1")->trigger();
        QVERIFY(!about->isVisible());
        QCOMPARE(versionLabel->text(), QStringLiteral("(Version: 1.0.1.0)"));
    }
    QVERIFY(!informationLabel->isVisible());
}

// Records what the desktop is asked to open instead of opening it.
class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they were asked for, so the test can compare order as well as
    // content.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls its handler by the method's name, so this must be a slot and the
    // class needs Q_OBJECT.
    void open(const QUrl &url) { opened.append(url); }
};

// clang-format off
void TestMainWindow::eventLogChooser_data()
{
    // "chosen" holds bare file names; an empty list means that the operator cancels the chooser.
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("viewer"); // whether the desktop can start one
    const QStringList three{"EventLog2026_01_01.txt", "EventLog2026_01_02.txt", "EventLog2026_01_03.txt"};
    QTest::newRow("three files") << three << true;
    QTest::newRow("cancelled") << QStringList() << true;
    QTest::newRow("no viewer to start") << three.mid(0, 2) << false;
}
// clang-format on

void TestMainWindow::eventLogChooser()
{
    QFETCH(QStringList, chosen);
    QFETCH(bool, viewer);
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    // Written after the start, when the program has made sure that the EventLog folder exists.
    for (int day = 1; day <= 3; ++day)
        fixture.writeFile(QStringLiteral("EventLog/EventLog2026_01_0%1.txt").arg(day), "x\r\n");
    OpenRecorder recorder;
    // A handler that cannot be called fails the open as a desktop without xdg-open does.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, viewer ? "open" : "none");
    if (!viewer) {
        // Each attempt to open a file gives one warning from Qt. The test announces exactly as
        // many, because Qt Test reports a failure when an announced message does not come.
        for (qsizetype i = 0; i < chosen.size(); ++i)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("No such method")));
    }

    QString title;
    QString folder;
    // Starts with a mode other than the expected one, so the comparison fails if the chooser never
    // appeared.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer::singleShot(200, &recorder, [&] {
        // Only looks and answers; the checks come after the chooser has closed.
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        // If some other modal window is open it is closed, so that the menu call can return and
        // the checks can report what went wrong.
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
        // The chooser reads several names from its edit field when each one stands in quotes with
        // a space between them.
        QStringList quoted;
        for (const QString &name : chosen)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        // Typed as an operator would; the folder's listing may not have loaded yet.
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(quoted.join(QLatin1Char(' ')));
        // done() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual and still reaches the chooser's own version.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
    });
    // A second timer for the case that the chooser is still open after 3 s: it closes whatever is
    // modal so that the test ends instead of hanging.
    QTimer::singleShot(3000, &recorder, [] {
        while (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
    });
    fixture.action("EventLogs1")->trigger();
    // Removed before the first check, since a failed comparison leaves the function at once and
    // the handler would then point to a recorder that is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(title, QStringLiteral("Select an Event Log..."));
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QCOMPARE(folder + QLatin1Char('/'), fixture.session()->eventLogFolder());
    QList<QUrl> expected;
    QStringList failures;
    for (const QString &name : chosen) {
        expected.append(QUrl::fromLocalFile(fixture.session()->eventLogFolder() + name));
        // The path as the system writes it (backslashes on Windows).
        failures.append(AppPhrases::noViewer(
            QDir::toNativeSeparators(fixture.session()->eventLogFolder() + name)));
    }
    // Files are opened in the order they were chosen. With no handler to call, and after a cancel,
    // the recorder stays empty.
    QCOMPARE(recorder.opened, viewer ? expected : QList<QUrl>());
    QStringList said;
    for (const QString &line : fixture.statusPane()->lines())
        said.append(line.mid(15));
    // A file that opened leaves no line on the pane; one that could not be opened leaves one line
    // with its path, in the order chosen.
    QCOMPARE(said, viewer ? QStringList() : failures);
}

// The chooser offers text files first and all files second, and each filter lists what its name
// promises.
void TestMainWindow::eventLogChooserFilters()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    fixture.writeFile(QStringLiteral("EventLog/EventLog2026_01_01.txt"), "x\r\n");
    fixture.writeFile(QStringLiteral("EventLog/notes.log"), "x");
    fixture.writeFile(QStringLiteral("EventLog/README"), "a file without a dot");

    QStringList filters;
    QMap<QString, QStringList> listed; // by filter
    // Gathers the filters and the listings inside the chooser's event loop and compares nothing
    // there; the checks follow after it has closed.
    QTimer::singleShot(200, fixture.window(), [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *view = dialog ? dialog->findChild<QListView *>(QStringLiteral("listView")) : nullptr;
        if (!view) {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        filters = dialog->nameFilters();
        // Reads the names from the rows under the folder the view shows, and sorts them so that
        // two looks can be compared whatever the order of arrival.
        const auto names = [view] {
            QStringList result;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                result.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
            result.sort();
            return result;
        };
        // The folder is listed by a worker thread: wait until the listing is stable.
        for (const QString &filter : std::as_const(filters)) {
            dialog->selectNameFilter(filter);
            QStringList previous;
            // At most 50 looks, 40 ms apart, so 2 s for each filter. It ends early when two looks
            // in a row agree and are not empty, but not before the sixth, because the old filter's
            // listing may still be there at first.
            for (int look = 0; look < 50; ++look) {
                QTest::qWait(40);
                const QStringList now = names();
                if (!now.isEmpty() && now == previous && look >= 5)
                    break;
                previous = now;
            }
            listed.insert(filter, names());
        }
        dialog->reject();
    });
    fixture.action("EventLogs1")->trigger();

    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters.first(), QStringLiteral("Text (*.txt)"));
    QVERIFY(filters.last().startsWith(QLatin1String("All Files (")));
    QVERIFY(listed.value(filters.first()).contains(QStringLiteral("EventLog2026_01_01.txt")));
    QVERIFY(!listed.value(filters.first()).contains(QStringLiteral("notes.log")));
    // README has no dot in its name, so a pattern that asks for an extension would miss it under
    // "All Files".
    for (const char *name : {"EventLog2026_01_01.txt", "notes.log", "README"})
        QVERIFY2(listed.value(filters.last()).contains(QLatin1String(name)), name);
}

// Expands to main() with a QApplication, which widgets need. The class declaration is enough for
// it, so test bodies may follow below.
QTEST_MAIN(TestMainWindow)
// Each figure is a value of its own beside its label and named by it, so that a screen reader
// reads them one by one; Copy gives the same fields as the JSON report.
void TestMainWindow::runReportFiguresArePairs()
{
    // The report is filled by hand, as a run would fill it, so no program has to be started.
    RunReport report;
    report.connectionChanged(true);
    // Three lines, numbered from 1, taken with the outcome's other fields at their defaults. They
    // must count as sent, which gives the "3 (sent 3," checked below.
    for (int i = 0; i < 3; ++i) {
        LineOutcome sent;
        sent.line = i + 1;
        report.take(sent);
    }
    report.setPlayPosition(3, 9);
    RunReportDialog dialog(&report);
    auto *form = dialog.findChild<QFormLayout *>();
    QVERIFY(form);
    QVERIFY(form->rowCount() >= 8);
    QStringList names;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        auto *value = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        // Each row of the form must have a label on the left and a value on the right, both of
        // them QLabels; anything else gives null here.
        QVERIFY(label && value);
        // The buddy ties the label to its value, and the value's accessible name is the label's
        // text without the colon.
        QCOMPARE(label->buddy(), value);
        QCOMPARE(label->text(), value->accessibleName() + QLatin1Char(':'));
        QVERIFY2(!value->text().isEmpty() && !value->text().contains(QLatin1String("  ")),
                 qPrintable(value->text()));
        // Names are added row by row, so the index of a name is also its row; valueOf() below
        // depends on that.
        names.append(value->accessibleName());
    }
    const auto valueOf = [&](const QString &name) {
        // An unknown name gives -1 and then an empty string, so the comparison fails with a clear
        // message and nothing is read from a row that does not exist.
        const int row = int(names.indexOf(name));
        return row < 0 ? QString()
                       : qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::FieldRole)->widget())
                             ->text();
    };
    QCOMPARE(valueOf(QStringLiteral("Play position")), QStringLiteral("line 3 of 9"));
    QVERIFY(valueOf(QStringLiteral("Lines played")).startsWith(QLatin1String("3 (sent 3,")));

    auto *copy = dialog.findChild<QPushButton *>();
    // The dialog may have more than one button, so the one wanted is picked by its text. The check
    // after the loop also catches the case that none matched.
    for (auto *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Copy"))
            copy = button;
    }
    QVERIFY(copy && copy->text() == QLatin1String("Copy"));
    copy->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // The line breaks on both sides make the match cover a whole line, so "linesPlayed=30" would
    // not pass for 3.
    QVERIFY2(copied.contains(QLatin1String("\nlinesPlayed=3\n")), qPrintable(copied));
    QVERIFY2(copied.contains(QLatin1String("\nplayPosition=3\n")), qPrintable(copied));
}

// An installed copy's first Play finds no list in the per-user folder: after the specified box
// and lines, one more status line says where the sample is, once; without a sample, nothing.
void TestMainWindow::firstPlayWithoutListNamesTheSample()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    // Stands for the folder where a package keeps its sample, apart from the fixture's own folder.
    QTemporaryDir shared;
    const QString sample = shared.filePath(QStringLiteral("sample_playlist.txt"));
    const QString missing = fixture.folder() + QStringLiteral("_Election_Playlist.txt");
    const QString notFound = RunnerPhrases::fileMissingStatus(missing);
    const QString hint = SessionPhrases::samplePlayList(sample, missing);
    // The pane's lines that end in text, in the order shown.
    const auto linesOf = [&fixture](const QString &text) {
        // Rows instead of a count, since the place of the hint next to the other line is checked
        // too. Comparing the end of the line leaves the stamp out.
        QList<int> rows;
        const QStringList lines = fixture.statusPane()->lines();
        for (int row = 0; row < lines.size(); ++row) {
            if (lines.at(row).endsWith(text))
                rows.append(row);
        }
        return rows;
    };

    // No sample where the package would keep it: nothing more than the specified lines.
    fixture.session()->setSamplePlayList(shared.filePath(QStringLiteral("none.txt")));
    fixture.startButton()->click();
    // The list is read away from the GUI thread, so the message that it is missing comes some time
    // after the click.
    QTRY_COMPARE(linesOf(notFound).size(), 1);
    QVERIFY(fixture.statusPane()->lines().filter(SessionPhrases::SamplePlayListHead).isEmpty());

    QFile file(sample);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("5,A\r\n") > 0);
    file.close();
    fixture.session()->setSamplePlayList(sample);
    // The first Play has left its own boxes here; without clearing, the comparison below would see
    // both sets.
    fixture.boxes.clear();
    fixture.startButton()->click();
    // The boxes stay as they are; the hint follows the specified status line.
    QTRY_COMPARE(fixture.boxes, (QStringList{RunnerPhrases::fileMissingBox(missing),
                                             RunnerPhrases::CannotRunBox.toString()}));
    QTRY_COMPARE(linesOf(hint).size(), 1);
    const QList<int> notFoundRows = linesOf(notFound);
    // One line from the Play without a sample and one from the Play with it.
    QCOMPARE(notFoundRows.size(), 2);
    const int hintRow = linesOf(hint).first();
    // The hint must stand directly beside one of the two lines; either side is accepted.
    QVERIFY(notFoundRows.contains(hintRow - 1) || notFoundRows.contains(hintRow + 1));
    // Once a run.
    fixture.startButton()->click();
    // Waiting for the third line makes sure that the last Play is over before the hint is counted
    // again.
    QTRY_COMPARE(linesOf(notFound).size(), 3);
    QCOMPARE(linesOf(hint).size(), 1);
}

#include "tst_main_window.moc"
