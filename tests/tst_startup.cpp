// Start-up outcomes: where the program keeps its files, a read-only application folder, and the
// orderly exit that ends a run whatever boxes are open.
#include "app/orderly_exit.h"
#include "eventlog/event_log.h"
#include "file_fixtures.h"
#include "link/server_link.h"
#include "platform/wine_detection.h"
#include "playlist/runner_phrases.h"
#include "program_fixture.h"
#include "read_only_folder.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

namespace {

const QString FolderMessage = QStringLiteral(
    "Cannot Create Folder: \r\r%1\r\rThis folder is essential to the function of Brevanto "
    "DI\rPlease ensure that the application folder has write-access.");

// Shows every error box as a real modal box and records its text. Should the orderly exit
// fail to close one, a last-resort timer does, so that the test fails instead of hanging.
class RealBoxes : public ErrorReporter
{
public:
    RealBoxes()
    {
        m_lastResort.setInterval(20000);
        QObject::connect(&m_lastResort, &QTimer::timeout, &m_lastResort, [this] {
            lastResortNeeded = true;
            while (QWidget *modal = QApplication::activeModalWidget())
                modal->hide();
        });
        m_lastResort.start();
    }
    void showErrorBox(const QString &text) override
    {
        shown.append(text);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Brevanto DI"), text,
                        QMessageBox::Ok);
        box.exec();
    }

    QStringList shown;
    bool lastResortNeeded = false;

private:
    QTimer m_lastResort;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void applicationFolder_data();
    void applicationFolder();
    void readOnlyApplicationFolder();
    void orderlyExitClosesEveryBox_data();
    void orderlyExitClosesEveryBox();
    void leavesNoConfigBehind();
    void errorBoxShowsPlainText();
    void headlessBuildsNoWidget();
    void sendTellsTheLinksOutcome();
    void displayAvailable_data();
    void displayAvailable();

private:
    QTemporaryDir m_dataHome;
};

void TestStartup::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto_DI"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brevanto_DI"));
    qputenv("XDG_DATA_HOME", m_dataHome.path().toLocal8Bit());
    // Windows takes the per-user folder from the system, not from XDG_DATA_HOME: Qt's test
    // folders keep the user's own out of reach there.
    if (!FileFixtures::Posix)
        QStandardPaths::setTestModeEnabled(true);
}

// clang-format off
void TestStartup::applicationFolder_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("installBinDir");
    QTest::addColumn<bool>("perUser");

    if (FileFixtures::Posix) {
        QTest::newRow("build folder") << "/work/build" << "/usr/local/bin" << false;
        QTest::newRow("installed") << "/usr/local/bin" << "/usr/local/bin" << true;
        QTest::newRow("installed, other spelling") << "/usr/local/bin/" << "/usr/local/./bin" << true;
        QTest::newRow("a copy beside the installed one") << "/usr/local/bin/copy" << "/usr/local/bin" << false;
    } else {
        // Installed is anywhere under Program Files, whatever the install prefix says.
        const QString programFiles = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
        QTest::newRow("build folder") << "C:/work/build" << QString() << false;
        QTest::newRow("installed") << programFiles + "/Brevanto DI" << QString() << true;
        QTest::newRow("installed, other spelling") << QDir::toNativeSeparators(programFiles + "/brevanto di/./").toUpper() << QString() << true;
        QTest::newRow("beside Program Files") << programFiles + " Old/Brevanto DI" << QString() << false;
    }
    QTest::newRow("read-only folder") << "READONLY" << "/usr/local/bin" << false;
}
// clang-format on

void TestStartup::applicationFolder()
{
    QFETCH(QString, executable);
    QFETCH(QString, installBinDir);
    QFETCH(bool, perUser);
    if (executable == QStringLiteral("READONLY") && !FileFixtures::Posix)
        QSKIP(FileFixtures::NoReadOnlyFolders);
    ReadOnlyFolder readOnly;
    if (executable == QStringLiteral("READONLY")) {
        QVERIFY(readOnly.ok() && readOnly.seal());
        executable = readOnly.path();
    }
    const QString perUserFolder =
        FileFixtures::Posix
            ? m_dataHome.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI"))
            : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QCOMPARE(applicationFolderFor(executable, installBinDir), perUser ? perUserFolder : executable);
    QCOMPARE(QFileInfo(perUserFolder).isDir(), perUser); // made for the installed program only
    QDir(perUserFolder).removeRecursively();
    QDir(m_dataHome.path()).removeRecursively();
    QDir().mkpath(m_dataHome.path());
}

void TestStartup::readOnlyApplicationFolder()
{
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoReadOnlyFolders);
    ReadOnlyFolder folder;
    QVERIFY(folder.ok());
    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    QVERIFY(folder.addFile(QStringLiteral("Brevanto_DI.ini"),
                           TestSupport::playSettings(server.serverPort(), false)));
    QVERIFY(folder.seal());

    ProgramFixture fixture;
    QVERIFY(fixture.startIn(folder.path()));
    const QString app = folder.path() + QLatin1Char('/');
    QCOMPARE(fixture.boxes, (QStringList{FolderMessage.arg(app + QStringLiteral("EventLog/")),
                                         FolderMessage.arg(app + QStringLiteral("Temp/")),
                                         FolderMessage.arg(app + QStringLiteral("Help/"))}));
    QCOMPARE(fixture.session()->applicationFolder(), app);
    QVERIFY(fixture.window()->isVisible());
    QVERIFY(!fixture.program->eventLog->loggingEnabled());
    // The settings beside the executable are the ones in force.
    QCOMPARE(fixture.session()->primaryLink()->serverPort(), int(server.serverPort()));
    QTRY_VERIFY(fixture.session()->primaryLink()->isConnected());
}

// clang-format off
void TestStartup::orderlyExitClosesEveryBox_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("boxes");

    // Three boxes from the main window's creation, before it exists for the closer.
    QTest::newRow("working folders fail") << "folders" << 3;
    // Play Events without a play list: two boxes in a row.
    QTest::newRow("missing play list") << "playlist" << 2;
    // A box that opens while the closing is under way, from a timer.
    QTest::newRow("box from a timer") << "timer" << 1;
}
// clang-format on

void TestStartup::orderlyExitClosesEveryBox()
{
    QFETCH(QString, scenario);
    QFETCH(int, boxes);
    RealBoxes realBoxes; // outlives the program
    ProgramFixture fixture;
    fixture.reporter = &realBoxes;
    OrderlyExit orderlyExit;
    if (scenario == QStringLiteral("folders")) {
        for (const char *name : {"EventLog", "Temp", "Help"})
            fixture.writeFile(QLatin1String(name), "a plain file");
        orderlyExit.beginAfter(1);
    }
    QVERIFY(fixture.start(false));
    MainWindow *window = fixture.window();
    window->showWithStoredPlacement();
    orderlyExit.setMainWindow(window);
    if (scenario == QStringLiteral("playlist")) {
        orderlyExit.beginAfter(1);
        fixture.startButton()->click();
    } else if (scenario == QStringLiteral("timer")) {
        // Still closing boxes once the window is gone.
        QTimer::singleShot(3 * OrderlyExit::StepMs, window,
                           [&realBoxes] { realBoxes.showErrorBox(QStringLiteral("late")); });
        orderlyExit.begin();
        QTRY_VERIFY(!window->isVisible());
        QTRY_COMPARE(realBoxes.shown.size(), 1);
    }
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(realBoxes.shown.size(), boxes);
    QVERIFY(!realBoxes.lastResortNeeded);
    // Closed the way File, Exit closes it: the placement is stored.
    QVERIFY(PlacementStore().load().has_value());
}

// A path that looks like markup is shown as it is, with the text's breaks.
void TestStartup::errorBoxShowsPlainText()
{
    const QString text = RunnerPhrases::fileMissingBox(u"/opt/<h1><u>HUGE/_Election_Playlist.txt");
    QString shownText;
    Qt::TextFormat shownFormat = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            shownText = label->text();
            shownFormat = label->textFormat();
        }
        box->accept();
    });
    MessageBoxReporter().showErrorBox(text);
    QCOMPARE(shownFormat, Qt::PlainText);
    QCOMPARE(shownText, text);
}

void TestStartup::leavesNoConfigBehind()
{
    QString firstConfig;
    {
        ProgramFixture fixture;
        QVERIFY(fixture.start());
        firstConfig = fixture.config.path();
    }
    {
        ProgramFixture fixture;
        QVERIFY(fixture.start());
        fixture.window()->close();
    }
    QVERIFY(!QFileInfo::exists(firstConfig));
}

// Without a window the program is the session alone: no widget at all, the start-up step
// taken at once, and the run played as the tool button would play it.
void TestStartup::headlessBuildsNoWidget()
{
    ProgramFixture fixture;
    fixture.writeFile(PlayListRunner::PlayListFileName, "5,A\r\n");
    const QWidgetList before = QApplication::allWidgets();
    fixture.program = std::make_unique<Program>(fixture.folder(), fixture.timings, fixture.reporter,
                                                Program::Face::Headless);
    QVERIFY(!fixture.window());
    QVERIFY(!fixture.program->aboutDialog());
    QVERIFY(!fixture.program->propertiesDialog());
    PlaySession *session = fixture.session();
    QSignalSpy started(session, &PlaySession::startUpDone);
    fixture.program->start();
    QCOMPARE(started.size(), 1);
    QVERIFY(session->startedUp());
    QVERIFY(fixture.program->eventLog->loggingEnabled());
    QCOMPARE(fixture.program->eventLog->eventLogFolder(), session->eventLogFolder());
    QSignalSpy status(session, &PlaySession::statusLine);
    session->startPlayList();
    QTRY_VERIFY(session->playing());
    QCOMPARE(status.value(0).value(0).toString(), RunnerPhrases::PlayListStarted);
    QCOMPARE(QApplication::allWidgets().size(), before.size());
    QCOMPARE(fixture.boxes, QStringList());
}

// The runner learns from the session what the link made of each send: a port where nothing
// listens ends in "NOT Sent" once the wait for the socket is over, a server in "Command Sent".
void TestStartup::sendTellsTheLinksOutcome()
{
    ProgramFixture refused; // its settings point at a port where nothing listens
    refused.program = std::make_unique<Program>(refused.folder(), refused.timings, refused.reporter,
                                                Program::Face::Headless);
    QVERIFY(!refused.session()->sendToServer(QStringLiteral("5,A")));

    QTcpServer server;
    QVERIFY(TestSupport::listenOnSettingsPort(server));
    ProgramFixture fixture;
    fixture.writeSettings(TestSupport::playSettings(server.serverPort(), false));
    fixture.program = std::make_unique<Program>(fixture.folder(), fixture.timings, fixture.reporter,
                                                Program::Face::Headless);
    PlaySession *session = fixture.session();
    QTRY_VERIFY(session->serverConnected());
    QVERIFY(session->sendToServer(QStringLiteral("5,B")));

    // Down again: the next send waits for the socket, and a send started inside that wait has
    // an outcome of its own; the one it interrupted still gets its own afterwards.
    QTRY_VERIFY(server.hasPendingConnections());
    delete server.nextPendingConnection();
    QTRY_VERIFY(!session->serverConnected());
    bool waiting = false;
    bool nested = false;
    bool innerSent = false;
    QTimer::singleShot(0, session, [&] {
        nested = waiting;
        innerSent = session->sendToServer(QStringLiteral("5,C"));
    });
    waiting = true;
    const bool outerSent = session->sendToServer(QStringLiteral("5,D"));
    waiting = false;
    QVERIFY(nested);
    QVERIFY(innerSent);
    QVERIFY(outerSent);
}

// clang-format off
void TestStartup::displayAvailable_data()
{
    QTest::addColumn<QByteArray>("variable"); // set to "x", the other two unset
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("available");

    // A Windows desktop needs no variable to be one (only a service's session has none);
    // Wine shows its windows on the host's display, so it follows the variables.
    const bool desktop = QSysInfo::kernelType() == QLatin1String("winnt") && !runsUnderWine();
    QTest::newRow("nothing") << QByteArray() << QStringList{"Brevanto_DI", "--play"} << desktop;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        QTest::newRow(name) << QByteArray(name) << QStringList{"Brevanto_DI", "--play"} << true;
    QTest::newRow("-platform") << QByteArray() << QStringList{"Brevanto_DI", "-platform", "offscreen"} << true;
    QTest::newRow("--platform=") << QByteArray() << QStringList{"Brevanto_DI", "--platform=offscreen"} << true;
    QTest::newRow("after --") << QByteArray() << QStringList{"Brevanto_DI", "--", "-platform"} << desktop;
}
// clang-format on

void TestStartup::displayAvailable()
{
    QFETCH(QByteArray, variable);
    QFETCH(QStringList, arguments);
    QFETCH(bool, available);

    const char *const names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = qgetenv(names[i]);
        qunsetenv(names[i]);
    }
    if (!variable.isEmpty())
        qputenv(variable.constData(), "x");
    const bool result = ::displayAvailable(arguments);
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
    QCOMPARE(result, available);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
