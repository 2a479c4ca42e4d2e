// The built program, run as an operator's script would run it: against the election-server
// stand-in, offscreen or with no display at all, with its command-line options and signals.
#include "binary_run.h"
#include "file_fixtures.h"
#include "link/link_phrases.h"
#include "playlist/playlist_check.h"
#include "playlist/runner_phrases.h"
#include "read_only_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include <csignal>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A message as it stands in the day's file: after the stamp, a line of its own.
QByteArray inLog(const QString &message)
{
    return ": " + message.toUtf8() + "\r\n";
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsAgainstStandIn();
    void helpListsTheFlags();
    void commandLineErrorsNeedNoDisplay_data();
    void commandLineErrorsNeedNoDisplay();
    void checkNeedsNoDisplay_data();
    void checkNeedsNoDisplay();
    void checkRefusesGiantLineInBoundedMemory_data();
    void checkRefusesGiantLineInBoundedMemory();
    void reportOutcomes_data();
    void reportOutcomes();
    void startLineWithTrace();
    void traceCannotBeWritten_data();
    void traceCannotBeWritten();
    void terminationSignalEndsInOrder_data();
    void terminationSignalEndsInOrder();
    void playsWithoutAnyDisplay();
    void feedsPlayOnTheirOwnConnections_data();
    void feedsPlayOnTheirOwnConnections();
    void replaysEventLogsAgainstStandIn();
    void replaysTraceFromPlayList();
    void replaysOnEveryFeed_data();
    void replaysOnEveryFeed();
    void checksRecording();
    void playsWithFewDescriptors();
    void readOnlyApplicationFolder_data();
    void readOnlyApplicationFolder();
};

void TestProgram::playsAgainstStandIn()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "7,GEN,Governor\r\n8,GEN,Governor\r\n");
    // Where an earlier run on the desktop left the window.
    const QString placementFile =
        run.config.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(placementFile).path()));
    const QByteArray placement = "[Brevanto_DI]\nHeight=482\nLeft=300\nPixelsPerInch=96\n"
                                 "ShowState=Normal\nTop=200\nVersion=1\nWidth=740\n";
    QFile stored(placementFile);
    QVERIFY(stored.open(QIODevice::WriteOnly));
    QCOMPARE(stored.write(placement), placement.size());
    stored.close();
    QVERIFY(run.startServer({QStringLiteral("--ack-spacing"), QStringLiteral("100")}));
    QVERIFY(
        run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("5")}));
    QCOMPARE(run.app.exitCode(), 0);
    QVERIFY2(run.received.contains("7,GEN,Governor"), run.received.constData());
    QVERIFY2(run.received.contains("8,GEN,Governor"), run.received.constData());

    const QByteArray content = run.eventLog();
    QVERIFY2(content.contains(inLog(RunnerPhrases::PlayListStarted.toString())),
             content.constData());
    QVERIFY(content.contains(inLog(RunnerPhrases::waitForAck(u"7,GEN,Governor"))));
    QVERIFY(content.contains(inLog(RunnerPhrases::AckReceived.toString())));
    // The orderly exit wrote what was queued last. The window nobody saw left the desktop's
    // placement for the next run on it as it was.
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), placement);
    // Qt's notes about a missing runtime folder and size hints are not the operator's concern.
    QVERIFY2(!run.standardError.contains("XDG_RUNTIME_DIR"), run.standardError.constData());
    QVERIFY2(!run.standardError.contains("propagateSizeHints"), run.standardError.constData());
}

// With the descriptor limit at 24 from the start, the window comes up, lines go out and the
// event log is written: no thread the run needs is made once the descriptors are gone.
void TestProgram::playsWithFewDescriptors()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers test each address they print through a pipe of their own: with the
    // descriptors gone they report good objects as bad, which says nothing of the program.
    QSKIP("the sanitizers need descriptors of their own");
#endif
    if (!ProcessSignals::Available)
        QSKIP("Windows has no descriptor limit to start the program with (prlimit)");
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,GEN,Governor\r\n");
    QVERIFY(run.startServer({}));
    const QString report = run.path(QStringLiteral("report.json"));
    // Past the first two flushes of the event log.
    run.start({QStringLiteral("--nofile=24"), run.program(), QStringLiteral("--play"),
               QStringLiteral("--quit-after"), QStringLiteral("11"), QStringLiteral("--report"),
               report},
              true, QStringLiteral("prlimit"));
    QVERIFY(run.finish());
    QVERIFY2(!run.standardError.contains("Too many open files"), run.standardError.constData());
    QCOMPARE(run.app.exitCode(), 0);
    QVERIFY2(run.received.contains("5,GEN,Governor"), run.received.constData());
    const QByteArray content = run.eventLog();
    QVERIFY2(content.contains(LinkPhrases::CommandSentHead.toUtf8()), content.constData());
}

void TestProgram::helpListsTheFlags()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    QVERIFY(run.run({QStringLiteral("--help")}, 10000, false));
    QCOMPARE(run.app.exitCode(), 0);
    for (const char *flag :
         {"--play", "--quit-after", "--report", "--start-line", "--check", "--json", "--trace",
          "--ack-timeout", "--max-ack-ms", "--max-missed", "--max-not-sent", "--junit", "--feeds",
          "--wait-ack", "  6  a threshold was broken", "--replay", "--speed", "--min-gap-ms"})
        QVERIFY2(run.standardOutput.contains(flag), flag);
    // The name other Qt programs take for their full help gives the same.
    const QByteArray help = run.standardOutput;
    QVERIFY(run.run({QStringLiteral("--help-all")}, 10000, false));
    QCOMPARE(run.app.exitCode(), 0);
    QCOMPARE(run.standardOutput, help);
}

// clang-format off
void TestProgram::commandLineErrorsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");

    // A mistake in the options is followed by where to look.
    const QByteArray tryHelp = "Try 'Brevanto_DI --help' for more information.\n";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QByteArray("Brevanto_DI: Unknown option 'bogus'.\n") + tryHelp;
    QTest::newRow("positional argument") << QStringList{"--play", "_Election_Playlist.txt"} << QByteArray("Brevanto_DI: Unexpected argument '_Election_Playlist.txt'; the program " "takes options only.\n") + tryHelp;
    for (const char *value : {"nan", "inf", "-2", "1e300"})
        QTest::newRow(qPrintable(QStringLiteral("quit-after %1").arg(value))) << QStringList{"--play", "--quit-after", value} << QByteArray("Brevanto_DI: --quit-after takes a number of seconds from 0.001 to " "2147483, not '") + value + "'.\n" + tryHelp;
    QTest::newRow("start line beyond the list") << QStringList{"--play", "--start-line", "3"} << QByteArray("Brevanto_DI: --start-line 3 is beyond the last line of APP/" "_Election_Playlist.txt (2 lines).\n");
    QTest::newRow("feeds without play") << QStringList{"--feeds", "3"} << QByteArray("Brevanto_DI: --feeds goes with --play or --replay FILE.\n") + tryHelp;
    for (const char *value : {"0", "2001", "x"})
        QTest::newRow(qPrintable(QStringLiteral("feeds %1").arg(value))) << QStringList{"--play", "--feeds", value} << QByteArray("Brevanto_DI: --feeds takes a number of feeds from 1 to 2000, not '") + value + "'.\n" + tryHelp;
    QTest::newRow("json alone") << QStringList{"--json"} << QByteArray("Brevanto_DI: --json goes with --check FILE.\n") + tryHelp;
    QTest::newRow("report given twice") << QStringList{"--play", "--report", "a.json", "--report", "b.json"} << QByteArray("Brevanto_DI: --report is given more than once.\n") + tryHelp;
    for (const char *value : {"0", "-1", "nan", "inf", "fast"})
        QTest::newRow(qPrintable(QStringLiteral("speed %1").arg(value))) << QStringList{"--replay", "APP/rec.txt", "--speed", value} << QByteArray("Brevanto_DI: --speed takes a number above 0, not '") + value + "'.\n" + tryHelp;
    QTest::newRow("speed alone") << QStringList{"--speed", "2"} << QByteArray("Brevanto_DI: --speed goes with --replay FILE.\n") + tryHelp;
    QTest::newRow("replay and play") << QStringList{"--replay", "APP/rec.txt", "--play"} << QByteArray("Brevanto_DI: --replay plays instead of --play: give one of them.\n") + tryHelp;
    QTest::newRow("replay of a play list") << QStringList{"--replay", "APP/_Election_Playlist.txt"} << QByteArray("Brevanto_DI: --replay: APP/_Election_Playlist.txt is neither an event log nor a trace\n");
    QTest::newRow("min gap without check") << QStringList{"--min-gap-ms", "100"} << QByteArray("Brevanto_DI: --min-gap-ms goes with --check FILE.\n") + tryHelp;
}
// clang-format on

void TestProgram::commandLineErrorsNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);
    BinaryRun run;
    QVERIFY(run.prepare());
    arguments.replaceInStrings(QStringLiteral("APP"), run.appFolder.path());
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "7,A\r\n8,B\r\n");
    QVERIFY(run.run(arguments, 10000, false));
    QCOMPARE(run.standardError, error.replace("APP", run.appFolder.path().toLocal8Bit()));
    QCOMPARE(run.app.exitCode(), 2);
    // Refused before start-up: no working folder was made.
    QVERIFY(!QFileInfo::exists(run.path(QStringLiteral("EventLog"))));
}

// clang-format off
void TestProgram::checkNeedsNoDisplay_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("json");

    QTest::newRow("plain list") << QByteArray("7,A\r\n8,B\r\n") << false;
    QTest::newRow("plain list, json") << QByteArray("7,A\r\n8,B\r\n") << true;
    QTest::newRow("missing file") << QByteArray() << false;
}
// clang-format on

void TestProgram::checkNeedsNoDisplay()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, json);
    BinaryRun run;
    QVERIFY(run.prepare());
    const QString file = run.path(QStringLiteral("list.txt"));
    if (!content.isEmpty())
        run.writeFile(QStringLiteral("list.txt"), content);
    QStringList arguments{QStringLiteral("--check"), file};
    if (json)
        arguments.append(QStringLiteral("--json"));
    QVERIFY(run.run(arguments, 10000, false));

    QString expected;
    QTextStream out(&expected);
    QString unreadable;
    const int status = checkPlayListFile(file, json, out, &unreadable);
    out.flush();
    QCOMPARE(QString::fromLocal8Bit(run.standardOutput), expected);
    // A file that cannot be read is an error like the others: on stderr, with the prefix.
    QCOMPARE(QString::fromLocal8Bit(run.standardError),
             unreadable.isEmpty() ? QString()
                                  : QStringLiteral("Brevanto_DI: ") + unreadable + u'\n');
    QCOMPARE(unreadable.isEmpty(), content.size() > 0 || json);
    QCOMPARE(run.app.exitCode(), status);
    QVERIFY(!QFileInfo::exists(run.path(QStringLiteral("EventLog"))));
}

namespace {

// Runs program with arguments to its end, its output in files beside it, and gives its exit
// status and the peak resident size of its whole run, as the kernel counted it.
struct MeasuredRun
{
    int exitStatus = -1;
    qint64 peakResidentBytes = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

// The kernel's count of a child's peak resident size comes with wait4 (Linux); on Windows
// nothing is measured and the callers skip.
constexpr char NoPeakResidentSize[] =
    "the peak resident size of a child's whole run is measured through wait4, which Windows "
    "lacks";

MeasuredRun runMeasured(const QString &program, const QStringList &arguments,
                        const QString &outputFolder)
{
    MeasuredRun result;
#if defined(_WIN32)
    Q_UNUSED(program);
    Q_UNUSED(arguments);
    Q_UNUSED(outputFolder);
    return result;
#else
    const QByteArray outPath = QFile::encodeName(outputFolder + QStringLiteral("/out.txt"));
    const QByteArray errPath = QFile::encodeName(outputFolder + QStringLiteral("/err.txt"));
    QList<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return result;
    result.exitStatus = WEXITSTATUS(status);
    result.peakResidentBytes = qint64(usage.ru_maxrss) * 1024;
    QFile out(QFile::decodeName(outPath));
    QFile err(QFile::decodeName(errPath));
    if (out.open(QIODevice::ReadOnly))
        result.standardOutput = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        result.standardError = err.readAll();
    return result;
#endif
}

} // namespace

void TestProgram::checkRefusesGiantLineInBoundedMemory_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A 3 GiB file of one line (sparse: it takes no disk) is refused as too long a line without
// the check holding the file: its peak resident size stays far below the file's size.
void TestProgram::checkRefusesGiantLineInBoundedMemory()
{
    QFETCH(bool, json);
    if (!FileFixtures::Posix)
        QSKIP(NoPeakResidentSize);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString list = folder.filePath(QStringLiteral("giant.txt"));
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(3) * 1024 * 1024 * 1024));
    file.close();
    QStringList arguments{QStringLiteral("--check"), list};
    if (json)
        arguments.append(QStringLiteral("--json"));
    const MeasuredRun run = runMeasured(TestSupport::binaryDir() + QStringLiteral("/Brevanto_DI"),
                                        arguments, folder.path());
    QCOMPARE(run.exitStatus, 2);
    const QByteArray refusal = "Line 1 is longer than 1048576 bytes (1 MiB), the longest line "
                               "the program plays";
    if (json) {
        const QJsonObject object = QJsonDocument::fromJson(run.standardOutput).object();
        QCOMPARE(object.value(QStringLiteral("error")).toString(), QString::fromUtf8(refusal));
        QCOMPARE(object.value(QStringLiteral("exitStatus")).toInt(), 2);
    } else {
        QCOMPARE(run.standardError, "Brevanto_DI: Cannot read the play list " +
                                        QFile::encodeName(list) + ": " + refusal + '\n');
    }
    // Reading the file whole would hold 3 GiB; the program itself takes a few tens of MiB.
    QVERIFY2(run.peakResidentBytes < qint64(512) * 1024 * 1024,
             QByteArray::number(run.peakResidentBytes).constData());
}

// clang-format off
void TestProgram::reportOutcomes_data()
{
    QTest::addColumn<bool>("playList");
    QTest::addColumn<bool>("writableReport");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why"); // the one line on stderr, as a pattern; APP the folder
    QTest::addColumn<bool>("folders"); // EventLog, Temp and Help can be made

    // The run ends by itself: nobody is there to press OK on the two boxes.
    QTest::newRow("missing play list") << false << true << 3 << "Brevanto_DI: exit status 3: the play list APP/_Election_Playlist\\.txt was not found\n" << true;
    // Nothing listens on the settings' port; the first tick comes a second after start-up,
    // well before the run ends.
    QTest::newRow("not connected") << true << true << 3 << "Brevanto_DI: exit status 3: \\d+ lines? (was|were) due while not connected\n" << true;
    // Known before the run starts.
    QTest::newRow("report cannot be written") << true << false << 4 << "Brevanto_DI: cannot write the run report to APP/no/report\\.json: Cannot create a file in APP/no: .+\n" << true;
    QTest::newRow("neither written nor played") << false << false << 4 << "Brevanto_DI: cannot write the run report to APP/no/report\\.json: .+\n" << true;
    // Start-up waits at the folder boxes until the exit closes them: nothing was ever played.
    QTest::newRow("working folders cannot be made") << true << true << 3 << "Brevanto_DI: exit status 3: the play list never started: Cannot Create Folder: APP/.+\n" << false;
}
// clang-format on

void TestProgram::reportOutcomes()
{
    QFETCH(bool, playList);
    QFETCH(bool, writableReport);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    QFETCH(bool, folders);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false); // nothing listens on its port
    if (playList)
        run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n");
    if (!folders) {
        for (const char *name : {"EventLog", "Temp", "Help"})
            run.writeFile(QLatin1String(name), "a plain file");
    }
    const QString report =
        run.path(writableReport ? QStringLiteral("report.json") : QStringLiteral("no/report.json"));
    QStringList arguments{QStringLiteral("--play"), QStringLiteral("--report"), report};
    if (playList)
        arguments += {QStringLiteral("--quit-after"), QStringLiteral("3")};
    QVERIFY(run.run(arguments));
    QCOMPARE(run.app.exitCode(), exitCode);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        why.replace(QStringLiteral("APP"), run.appFolder.path())));
    QVERIFY2(pattern.match(QString::fromLocal8Bit(run.standardError)).hasMatch(),
             run.standardError.constData());
    if (!writableReport) {
        // Refused before start-up, as an unwritable trace is: nothing was played.
        QVERIFY(!QFileInfo::exists(run.path(QStringLiteral("EventLog"))));
        return;
    }
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("playListLoaded")), QJsonValue(playList && folders));
    QCOMPARE(json.value(QStringLiteral("allSent")), QJsonValue(false));
    QCOMPARE(json.value(QStringLiteral("eventLogLinesLost")), QJsonValue(0));
    if (!folders)
        QCOMPARE(json.value(QStringLiteral("linesDue")), QJsonValue(0));
}

// The run starts at the chosen line, and every line the event log says was sent has its trace
// record, in the same order and with its line number.
void TestProgram::startLineWithTrace()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n5,B\r\n5,C\r\n");
    QVERIFY(run.startServer({}));
    const QString trace = run.path(QStringLiteral("trace.jsonl"));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--start-line"), QStringLiteral("2"),
                     QStringLiteral("--trace"), trace, QStringLiteral("--quit-after"),
                     QStringLiteral("4.5")}));
    QCOMPARE(run.app.exitCode(), 0);
    QVERIFY2(!run.received.contains("5,A"), run.received.constData());
    const qsizetype b = run.received.indexOf("5,B");
    QVERIFY2(b >= 0 && run.received.indexOf("5,C") > b, run.received.constData());

    QStringList logged;
    static const QByteArray sentMark = "; Sent: ";
    for (const QByteArray &line : run.eventLog().split('\n')) {
        if (line.contains(LinkPhrases::CommandSentHead.toUtf8()))
            logged +=
                QString::fromLatin1(line.mid(line.indexOf(sentMark) + sentMark.size()).trimmed());
    }
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList listed{QStringLiteral("5,A"), QStringLiteral("5,B"), QStringLiteral("5,C")};
    QStringList traced;
    QList<int> lines;
    for (const QByteArray &record : file.readAll().split('\n')) {
        const QJsonObject json = QJsonDocument::fromJson(record).object();
        if (json.value(QStringLiteral("event")).toString() == QLatin1String("sent")) {
            lines += json.value(QStringLiteral("line")).toInt();
            traced += listed.value(lines.last() - 1);
        }
    }
    QCOMPARE(traced, logged);
    QCOMPARE(lines.value(0), 2);
    QCOMPARE(lines.value(1), 3);
}

// clang-format off
void TestProgram::traceCannotBeWritten_data()
{
    QTest::addColumn<QString>("trace");
    QTest::newRow("no such folder") << QStringLiteral("no/trace.jsonl");
    QTest::newRow("full device") << QStringLiteral("/dev/full");
}
// clang-format on

// A trace that cannot be opened or written ends the run with status 5 and one message.
void TestProgram::traceCannotBeWritten()
{
    QFETCH(QString, trace);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n");
    if (!trace.startsWith(QLatin1Char('/')))
        trace = run.path(trace);
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--trace"), trace,
                     QStringLiteral("--quit-after"), QStringLiteral("1.5")}));
    QCOMPARE(run.app.exitCode(), 5);
    QVERIFY2(run.standardError.startsWith("Brevanto_DI: "), run.standardError.constData());
}

// clang-format off
void TestProgram::terminationSignalEndsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << ProcessSignals::HangUp;
}
// clang-format on

void TestProgram::terminationSignalEndsInOrder()
{
    QFETCH(int, signalNumber);
    if (!ProcessSignals::Available)
        QSKIP(ProcessSignals::NoSignals);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n5,B\r\n");
    QVERIFY(run.startServer({}));
    const QString report = run.path(QStringLiteral("report.json"));
    run.start({QStringLiteral("--play"), QStringLiteral("--report"), report});
    // The first line goes out a second after start-up, before the first 5 s flush of the
    // event log: whatever the log then holds, the orderly exit wrote.
    QTRY_VERIFY_WITH_TIMEOUT(run.serverOutput().contains(" piece "), 20000);
    QVERIFY(ProcessSignals::send(run.app.processId(), signalNumber));
    QVERIFY(run.finish());
    QCOMPARE(run.app.exitCode(), 0);

    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(inLog(RunnerPhrases::PlayListStarted.toString())), log.constData());
    QVERIFY2(log.contains(inLog(RunnerPhrases::tickSent(u"5,A"))), log.constData());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(json.value(QStringLiteral("linesSent")).toInt() >= 1);
    QCOMPARE(json.value(QStringLiteral("allSent")), QJsonValue(true));
}

// With no display to show a window on, --play runs without one: the same lines on the wire and
// in the event log, the same report and exit status; no window, so no placement is stored.
void TestProgram::playsWithoutAnyDisplay()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "7,GEN,A\r\n5,GEN,B\r\n");
    // The answers to a line and its "200" apart, so that they never arrive glued as "**".
    QVERIFY(run.startServer({QStringLiteral("--ack-spacing"), QStringLiteral("100")}));
    const QString report = run.path(QStringLiteral("report.json"));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"),
                     QStringLiteral("3.5"), QStringLiteral("--report"), report},
                    30000, false));
    QVERIFY2(run.app.exitCode() == 0, run.standardError.constData());
    QCOMPARE(run.standardError, QByteArray());
    QVERIFY2(run.received.contains("7,GEN,A"), run.received.constData());
    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(inLog(RunnerPhrases::PlayListStarted.toString())), log.constData());
    QVERIFY(log.contains(inLog(RunnerPhrases::tickSent(u"7,GEN,A"))));
    QVERIFY(log.contains(inLog(RunnerPhrases::AckReceived.toString())));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(json.value(QStringLiteral("linesSent")).toInt() >= 1);
    QCOMPARE(json.value(QStringLiteral("followUpsSent")).toInt(), 1);
    QCOMPARE(json.value(QStringLiteral("allSent")), QJsonValue(true));
    QVERIFY(!QFile::exists(run.config.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf"))));
}

void TestProgram::feedsPlayOnTheirOwnConnections_data()
{
    QTest::addColumn<bool>("display");
    QTest::newRow("headless: one thread") << false;
    QTest::newRow("window shown: the feeds on a thread of their own") << true;
}

// Three feeds: the stand-in sees three connections, each with the list in order from its first
// line, and the report's per-feed figures agree with what each connection received.
void TestProgram::feedsPlayOnTheirOwnConnections()
{
    QFETCH(bool, display);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n5,B\r\n5,C\r\n");
    QVERIFY(run.startServer({}));
    const QString report = run.path(QStringLiteral("report.json"));
    QVERIFY(run.run({QStringLiteral("--play"), QStringLiteral("--feeds"), QStringLiteral("3"),
                     QStringLiteral("--report"), report, QStringLiteral("--quit-after"),
                     QStringLiteral("6.5")},
                    30000, display));
    QCOMPARE(run.app.exitCode(), 0);
    // Qt's complaints about objects used from a thread they do not belong to.
    QVERIFY2(!run.standardError.contains("thread"), run.standardError.constData());

    // "conn 2 piece 1 (5 bytes): 5,A\x0d\x0a" and the like, per connection.
    QMap<int, QStringList> pieces;
    static const QRegularExpression piece(
        QStringLiteral("conn (\\d+) piece \\d+ \\(\\d+ bytes\\): (.*)"));
    for (const QByteArray &text : run.received.split('\n')) {
        const QRegularExpressionMatch match = piece.match(QString::fromLatin1(text));
        if (match.hasMatch())
            pieces[match.captured(1).toInt()] += match.captured(2).trimmed();
    }
    QCOMPARE(pieces.size(), 3);
    const QStringList list{QStringLiteral("5,A"), QStringLiteral("5,B"), QStringLiteral("5,C")};
    QList<int> perConnection;
    for (const QStringList &got : std::as_const(pieces)) {
        QVERIFY2(!got.isEmpty() && got == list.mid(0, got.size()), qPrintable(got.join(' ')));
        perConnection += int(got.size());
    }

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject feeds =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("feeds")).toObject();
    QCOMPARE(feeds.value(QStringLiteral("count")).toInt(), 3);
    const QJsonArray perFeed = feeds.value(QStringLiteral("perFeed")).toArray();
    QCOMPARE(perFeed.size(), 3);
    QList<int> sent;
    int total = 0;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject figures = perFeed.at(i).toObject();
        QCOMPARE(figures.value(QStringLiteral("feed")).toInt(), i + 1);
        QCOMPARE(figures.value(QStringLiteral("allSent")), QJsonValue(true));
        sent += figures.value(QStringLiteral("linesSent")).toInt();
        total += sent.last();
    }
    std::sort(sent.begin(), sent.end());
    std::sort(perConnection.begin(), perConnection.end());
    QCOMPARE(sent, perConnection);
    const QJsonObject aggregate = feeds.value(QStringLiteral("aggregate")).toObject();
    QCOMPARE(aggregate.value(QStringLiteral("linesSent")).toInt(), total);
    QCOMPARE(aggregate.value(QStringLiteral("acknowledgementLatencyMs"))
                 .toObject()
                 .value(QStringLiteral("count"))
                 .toInt(),
             aggregate.value(QStringLiteral("linesAcknowledged")).toInt());
    // Feed 1's lines are as a single-feed run writes them; the others' carry their number.
    const QByteArray log = run.eventLog();
    QVERIFY(log.contains(inLog(RunnerPhrases::tickSent(u"5,A"))));
    const QByteArray sentHead = LinkPhrases::CommandSentHead.toUtf8();
    QVERIFY2(log.contains(": [feed 3] " + sentHead), log.constData());
    // One line per command of each feed, none lost at the exit.
    for (int feed = 2; feed <= 3; ++feed) {
        const QByteArray mark = ": [feed " + QByteArray::number(feed) + "] " + sentHead;
        QCOMPARE(int(log.count(mark)),
                 perFeed.at(feed - 1).toObject().value(QStringLiteral("commandsSent")).toInt());
    }
}

namespace {

QByteArray logLine(const char *stamp, const QByteArray &message)
{
    return QByteArray(stamp) + ": " + message + "\r\n";
}

QByteArray sentLine(const char *stamp, const char *line)
{
    return logLine(stamp, RunnerPhrases::TickSentHead.toUtf8() + line);
}

// The bytes the stand-in received, in order, from its "piece N (M bytes): ..." lines.
QByteArray receivedBytes(const QByteArray &output)
{
    QByteArray bytes;
    for (const QByteArray &line : output.split('\n')) {
        const qsizetype mark = line.indexOf(" bytes): ");
        if (line.contains(" piece ") && mark >= 0)
            bytes += line.mid(mark + 9).trimmed();
    }
    return bytes;
}

// The same for each connection, by its number.
QMap<int, QByteArray> receivedByConnection(const QByteArray &output)
{
    QMap<int, QByteArray> bytes;
    static const QRegularExpression piece(
        QStringLiteral("conn (\\d+) piece \\d+ \\(\\d+ bytes\\): "));
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromLatin1(line);
        const QRegularExpressionMatch match = piece.match(text);
        if (match.hasMatch())
            bytes[match.captured(1).toInt()] += text.mid(match.capturedEnd()).trimmed().toLatin1();
    }
    return bytes;
}

} // namespace

void TestProgram::replaysEventLogsAgainstStandIn()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    // Timed mode: at this speed two answers may arrive glued as "**", which the link does not
    // take for an acknowledgement, and the run would wait for good.
    run.writeSettings(false);
    QVERIFY(QDir(run.appFolder.path()).mkdir(QStringLiteral("night")));
    // Two days' files: midnight between them, the spring change inside the second (in Berlin
    // 02:00 became 03:00 on 31 March 2024, so 5,D followed 5,C by ten seconds).
    run.writeFile(QStringLiteral("night/EventLog2024_03_30.txt"),
                  logLine("2024/03/30 - 23:59:58:000", RunnerPhrases::PlayListStarted.toUtf8()) +
                      sentLine("2024/03/30 - 23:59:59:000", "7,GEN,A") +
                      sentLine("2024/03/30 - 23:59:59:001", "200") +
                      logLine("2024/03/30 - 23:59:59:002", RunnerPhrases::AckReceived.toUtf8()));
    run.writeFile(QStringLiteral("night/EventLog2024_03_31.txt"),
                  sentLine("2024/03/31 - 00:00:09:000", "8,GEN,B") +
                      sentLine("2024/03/31 - 00:00:09:001", "201") +
                      sentLine("2024/03/31 - 01:59:59:000", "5,C") +
                      sentLine("2024/03/31 - 03:00:09:000", "5,D"));
    QVERIFY(run.startServer({}));
    const QString report = run.path(QStringLiteral("report.json"));
    const QString trace = run.path(QStringLiteral("trace.jsonl"));
    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    run.app.setProcessEnvironment(environment);
    // Two recorded hours take two seconds.
    run.app.start(run.program(),
                  {QStringLiteral("--replay"), run.path(QStringLiteral("night")),
                   QStringLiteral("--speed"), QStringLiteral("3600"), QStringLiteral("--report"),
                   report, QStringLiteral("--trace"), trace});
    QVERIFY(run.finish(20000));
    QCOMPARE(run.app.exitCode(), 0);
    // Each command once, in the recorded order, with the rule's follow-ups only.
    QCOMPARE(receivedBytes(run.received), QByteArray("7,GEN,A2008,GEN,B2015,C5,D"));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("linesSent")).toInt(), 4);
    QCOMPARE(json.value(QStringLiteral("followUpsSent")).toInt(), 2);
    QCOMPARE(
        json.value(QStringLiteral("replay")).toObject().value(QStringLiteral("commands")).toInt(),
        4);
    // Ten seconds are 2.8 ms at this speed; the skipped hour waited for would be a second.
    QFile traced(trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    QList<qint64> sentUs;
    for (const QByteArray &record : traced.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(record).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("sent"))
            sentUs += qint64(event.value(QStringLiteral("timeUs")).toDouble());
    }
    QCOMPARE(sentUs.size(), 4);
    // Qt on Windows takes local time from the system's zone, not from TZ: Berlin's spring
    // change is there only where TZ applies.
    if (FileFixtures::Posix)
        QVERIFY2(sentUs.at(3) - sentUs.at(2) < 500000,
                 qPrintable(QString::number(sentUs.at(3) - sentUs.at(2))));
    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(inLog(RunnerPhrases::replayStarted(u"4"))), log.constData());
    QVERIFY2(log.contains(inLog(RunnerPhrases::tickSent(u"5,D"))), log.constData());
    QVERIFY2(log.contains(inLog(RunnerPhrases::ReplayFinished.toString())), log.constData());
}

void TestProgram::replaysTraceFromPlayList()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(false);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n7,B\r\n8,C\r\n");
    run.writeFile(QStringLiteral("trace.jsonl"),
                  "{\"timeUs\":10,\"event\":\"connected\"}\n"
                  "{\"timeUs\":1000000,\"event\":\"sent\",\"line\":3}\n"
                  "{\"timeUs\":1000100,\"event\":\"sent\",\"line\":2}\n"
                  "{\"timeUs\":1000200,\"event\":\"followUp\",\"line\":2,\"command\":\"200\"}\n"
                  "{\"timeUs\":4000000,\"event\":\"sent\",\"line\":3}\n"
                  "{\"timeUs\":4000010,\"event\":\"followUp\",\"line\":3,\"command\":\"201\"}\n");
    QVERIFY(run.startServer({}));
    const QString trace = run.path(QStringLiteral("again.jsonl"));
    QVERIFY(run.run({QStringLiteral("--replay"), run.path(QStringLiteral("trace.jsonl")),
                     QStringLiteral("--speed"), QStringLiteral("10"), QStringLiteral("--trace"),
                     trace}));
    QCOMPARE(run.app.exitCode(), 0);
    QCOMPARE(receivedBytes(run.received), QByteArray("8,C7,B2008,C201"));
    // The replay's own trace names the same play list lines, so it replays the same.
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<int> lines;
    for (const QByteArray &record : file.readAll().split('\n')) {
        const QJsonObject json = QJsonDocument::fromJson(record).object();
        if (json.value(QStringLiteral("event")).toString() == QLatin1String("sent"))
            lines += json.value(QStringLiteral("line")).toInt();
    }
    QCOMPARE(lines, (QList<int>{3, 2, 3}));
}

void TestProgram::replaysOnEveryFeed_data()
{
    QTest::addColumn<bool>("waitAck");
    QTest::addColumn<bool>("display"); // the feeds on a thread of their own, or on the only one
    QTest::newRow("timed, window shown") << false << true;
    // Answers kept apart, so that a line's and its follow-up's do not arrive glued as "**".
    QTest::newRow("acknowledgement mode, headless") << true << false;
}

// Three feeds replay one recording: each connection gets every command once, in the recorded
// order, with the follow-ups of its own state, and the run ends by itself after the last feed's
// last command (feed 3 starts two seconds after feed 1).
void TestProgram::replaysOnEveryFeed()
{
    QFETCH(bool, waitAck);
    QFETCH(bool, display);
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(waitAck);
    run.writeFile(QStringLiteral("EventLog2024_05_01.txt"),
                  logLine("2024/05/01 - 20:00:00:000", "STATUS - Play List Started") +
                      sentLine("2024/05/01 - 20:00:01:000", "7,GEN,A") +
                      sentLine("2024/05/01 - 20:00:01:001", "200") +
                      sentLine("2024/05/01 - 20:00:03:000", "8,GEN,B") +
                      sentLine("2024/05/01 - 20:00:03:001", "201") +
                      sentLine("2024/05/01 - 20:00:05:000", "5,C") +
                      sentLine("2024/05/01 - 20:00:07:000", "5,D"));
    QVERIFY(run.startServer(
        waitAck ? QStringList{QStringLiteral("--ack-spacing"), QStringLiteral("100")}
                : QStringList()));
    const QString report = run.path(QStringLiteral("report.json"));
    // Six recorded seconds take a second and a half.
    QVERIFY(run.run({QStringLiteral("--replay"), run.path(QStringLiteral("EventLog2024_05_01.txt")),
                     QStringLiteral("--speed"), QStringLiteral("4"), QStringLiteral("--feeds"),
                     QStringLiteral("3"), QStringLiteral("--report"), report},
                    30000, display));
    QVERIFY2(run.app.exitCode() == 0, run.standardError.constData());
    // Qt's complaints about objects used from a thread they do not belong to.
    QVERIFY2(!run.standardError.contains("thread"), run.standardError.constData());

    const QMap<int, QByteArray> received = receivedByConnection(run.received);
    QCOMPARE(received.size(), 3);
    for (const QByteArray &bytes : received)
        QCOMPARE(bytes, QByteArray("7,GEN,A2008,GEN,B2015,C5,D"));

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray perFeed =
        json.value(QStringLiteral("feeds")).toObject().value(QStringLiteral("perFeed")).toArray();
    QCOMPARE(perFeed.size(), 3);
    for (const auto &value : perFeed) {
        const QJsonObject figures = value.toObject();
        QCOMPARE(figures.value(QStringLiteral("linesSent")).toInt(), 4);
        QCOMPARE(figures.value(QStringLiteral("allSent")), QJsonValue(true));
        QCOMPARE(figures.value(QStringLiteral("replay"))
                     .toObject()
                     .value(QStringLiteral("commands"))
                     .toInt(),
                 4);
    }
    const QByteArray log = run.eventLog();
    QVERIFY2(log.contains(": [feed 3] STATUS - sub_TD_send_to_server: Command Sent to Server; IP: "
                          "127.0.0.1; Port: " +
                          QByteArray::number(run.port) + "; Sent: 5,D\r\n"),
             log.constData());
}

void TestProgram::checksRecording()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeFile(QStringLiteral("rec.txt"), sentLine("2024/03/02 - 10:00:00:000", "7,A") +
                                                 sentLine("2024/03/02 - 10:00:00:001", "200") +
                                                 sentLine("2024/03/02 - 10:00:00:400", "8,B") +
                                                 sentLine("2024/03/02 - 10:00:05:400", "5,C"));
    QVERIFY(
        run.run({QStringLiteral("--check"), run.path(QStringLiteral("rec.txt")),
                 QStringLiteral("--json"), QStringLiteral("--min-gap-ms"), QStringLiteral("100")},
                10000, false));
    QCOMPARE(run.app.exitCode(), 0);
    const QJsonObject json = QJsonDocument::fromJson(run.standardOutput).object();
    QCOMPARE(json.value(QStringLiteral("commands")).toInt(), 3);
    QCOMPARE(json.value(QStringLiteral("spanMs")).toDouble(), 5400.0);
    QCOMPARE(json.value(QStringLiteral("smallestGapMs")).toDouble(), 400.0);
    QCOMPARE(json.value(QStringLiteral("largestGapMs")).toDouble(), 5000.0);
    QCOMPARE(json.value(QStringLiteral("followUpsSkipped")).toInt(), 1);
    const QJsonObject speed = json.value(QStringLiteral("speeds")).toArray().at(0).toObject();
    QCOMPARE(speed.value(QStringLiteral("speed")).toDouble(), 4.0);
    QVERIFY(!QFileInfo::exists(run.path(QStringLiteral("EventLog"))));
}

// clang-format off
void TestProgram::readOnlyApplicationFolder_data()
{
    QTest::addColumn<bool>("workingFolders");
    // The folders exist already: the settings and the play list beside the executable are
    // used, read-only or not.
    QTest::newRow("prepared folders") << true;
    // The three folder messages come before the main window; --quit-after still ends the run.
    QTest::newRow("bare folder") << false;
}
// clang-format on

void TestProgram::readOnlyApplicationFolder()
{
    QFETCH(bool, workingFolders);
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoReadOnlyFolders);
    BinaryRun run;
    QVERIFY(run.prepare());
    ReadOnlyFolder folder;
    QVERIFY(folder.ok());
    QVERIFY(folder.copyFile(run.program(), QStringLiteral("Brevanto_DI")));
    QVERIFY(folder.addFile(QStringLiteral("Brevanto_DI.ini"),
                           TestSupport::playSettings(run.port, false)));
    QVERIFY(folder.addFile(QStringLiteral("_Election_Playlist.txt"), "5,A\r\n"));
    if (workingFolders) {
        for (const char *name : {"EventLog", "Temp", "Help"})
            QVERIFY(QDir(folder.path()).mkdir(QLatin1String(name)));
    }
    QVERIFY(folder.seal());
    // Were the program to move to the per-user folder, it would find settings that keep it
    // off the network.
    const QString perUser = run.dataHome.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI"));
    QVERIFY(QDir().mkpath(perUser));
    QFile perUserSettings(perUser + QStringLiteral("/Brevanto_DI.ini"));
    QVERIFY(perUserSettings.open(QIODevice::WriteOnly));
    perUserSettings.write("[Brevanto_DI_Server]\r\nEnable=0\r\n");
    perUserSettings.close();

    QVERIFY(run.startServer({}));
    run.start({QStringLiteral("--play"), QStringLiteral("--quit-after"),
               workingFolders ? QStringLiteral("3") : QStringLiteral("1")},
              true, folder.filePath(QStringLiteral("Brevanto_DI")));
    QVERIFY(run.finish());
    // Without its folders start-up waits at their boxes until the exit: it never plays.
    QCOMPARE(run.app.exitCode(), workingFolders ? 0 : 3);
    if (workingFolders)
        QVERIFY2(run.received.contains(" piece 1 (3 bytes): 5,A"), run.received.constData());
    QVERIFY(!QFileInfo::exists(perUser + QStringLiteral("/EventLog")));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
