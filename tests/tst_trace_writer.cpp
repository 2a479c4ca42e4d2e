/*
 * Drives TraceWriter against real files, a full device, FIFOs and a loopback TCP link, and reads
 * back what it leaves on disk as one JSON object per line. The usual path is to open a trace,
 * record events, call finish() and then parse the file with recordsOf(), which also checks the
 * opening anchor; the test of live writing polls the file before finish() instead. The failure
 * tests point standard error at a file through StderrCapture, so that the number of reported lines
 * can be counted. The last two tests run a PlayListRunner whose lineOutcome signal feeds the
 * trace, and compare the records with a known playlist.
 */
#include "fake_playlist_host.h"
#include "file_fixtures.h"
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "playlist/playlist_runner.h"
#include "playlist/trace_writer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

using Event = TraceWriter::Event;

// The first record anchors the trace's clock to the wall clock: timeUs 0, the format's version
// and a time of day with its offset from UTC, from about when the trace was opened.
bool isAnchor(const QJsonObject &record)
{
    const QString wallClock = record.value(QStringLiteral("wallClock")).toString();
    // ISO parsing also takes a time with "Z" or with no offset at all, so validity alone would not
    // prove that an offset was written. The pattern below insists on one, such as +02:00, and on
    // exactly three digits of milliseconds.
    const QDateTime time = QDateTime::fromString(wallClock, Qt::ISODateWithMs);
    static const QRegularExpression withOffset(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    // The default of -1 keeps a missing or non-numeric timeUs from passing as the required 0. The
    // clock may differ by less than ten minutes either way, which leaves room for a slow run yet
    // catches an offset that is wrong by an hour.
    return record.value(QStringLiteral("event")).toString() == QLatin1String("opened") &&
           record.value(QStringLiteral("timeUs")).toInteger(-1) == 0 &&
           record.value(QStringLiteral("version")).toInt() == TraceWriter::FormatVersion &&
           withOffset.match(wallClock).hasMatch() && time.isValid() &&
           qAbs(time.secsTo(QDateTime::currentDateTime())) < 600;
}

// The trace file's records after its anchor; a line that is no JSON object, or a first record
// that is no anchor, fails the test through ok.
QList<QJsonObject> recordsOf(const QString &fileName, bool *ok)
{
    // ok stays false until the last check has passed, so an early return hands back the records
    // parsed so far but marks them as unusable. Callers have to look at ok before they trust the
    // list.
    QList<QJsonObject> records;
    *ok = false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QByteArray content = file.readAll();
    // Text after the last newline is a record still being written. Reading the file at that moment
    // fails through ok, and a polling caller simply tries again.
    if (!content.isEmpty() && !content.endsWith('\n'))
        return records;
    // The final newline makes split() yield an empty last piece, which is skipped along with blank
    // lines.
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return records;
        records.append(document.object());
    }
    // takeFirst() both checks the anchor and removes it, so the first event recorded ends up at
    // index 0. The test for an empty list has to come first, because takeFirst() needs an element;
    // an empty file therefore fails.
    if (records.isEmpty() || !isAnchor(records.takeFirst()))
        return records;
    *ok = true;
    return records;
}

// How many records the file holds so far; -1 while it holds something that is not a record.
int recordCount(const QString &fileName)
{
    bool ok = false;
    // The count is taken before ok is looked at, since recordsOf() sets ok while it runs. A file
    // with nothing but its anchor gives 0, which differs from the -1 of an unreadable one.
    const qsizetype count = recordsOf(fileName, &ok).size();
    return ok ? int(count) : -1;
}

// Standard error sent to a file while it lives, to see what the writer reports there.
class StderrCapture
{
public:
    StderrCapture()
    {
        // Without a file to write to, m_saved stays -1 and standard error is left alone; active()
        // then tells the test that nothing is being captured.
        if (!m_file.open())
            return;
        // Text still buffered by stdio belongs to the old target and has to leave before the
        // descriptor changes.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        // The duplicate is the way back to the real standard error. If the redirection fails it is
        // closed again, so that a valid m_saved means both steps worked.
        if (m_saved >= 0 && ::dup2(m_file.handle(), STDERR_FILENO) < 0) {
            ::close(m_saved);
            m_saved = -1;
        }
    }
    // A failing QVERIFY or a QSKIP returns from the test early, before take(). The destructor
    // gives standard error back in that case, and does nothing when take() has already done so.
    ~StderrCapture() { restore(); }
    bool active() const { return m_saved >= 0; }
    // Ends the capture and returns what was caught. Restoring first flushes stdio into the file,
    // so buffered text is not lost. The redirected descriptor shares its offset with m_file and
    // has moved it to the end, hence the seek back to the start.
    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        // Marks the descriptor as closed, so that a second call returns at once instead of closing
        // a number that may by then belong to something else.
        m_saved = -1;
    }

    QTemporaryFile m_file;
    // The original standard error while a capture runs, -1 otherwise.
    int m_saved = -1;
};

// Plays through a real link to a loopback server that answers each burst of data with "*".
class LinkHost : public PlayListHost
{
public:
    explicit LinkHost(ServerLink &link) : m_link(link) {}
    bool serverConnected() override { return m_link.isConnected(); }
    // Turns the link's signal into a return value. The lambda runs directly within the emission,
    // so the result is true if commandSent comes before m_link.sendToServer() returns, and false
    // if it comes later or not at all.
    bool sendToServer(const QString &command) override
    {
        bool sent = false;
        const QMetaObject::Connection outcome =
            QObject::connect(&m_link, &ServerLink::commandSent, [&sent] { sent = true; });
        m_link.sendToServer(command);
        // The lambda holds a reference to a local variable, so the connection must not outlive
        // this call. Left in place, a later send would write to a dead stack slot.
        QObject::disconnect(outcome);
        return sent;
    }
    int playListIntervalSeconds() override { return 1; }
    bool waitForAcknowledgement() override { return true; }
    void writeStatus(const QString &) override {}

private:
    // Borrowed, so the link has to outlive this host.
    ServerLink &m_link;
};

} // namespace

// The slots run in the order of their declaration, and one with a matching _data slot runs once
// per row. The macro Q_OBJECT in a source file is why the .moc file is included at the end.
class TestTraceWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsEachEventAsOneJsonLine_data();
    void recordsEachEventAsOneJsonLine();
    void writesWithoutWaitingForFinish();
    void dropsAndCountsBeyondItsBound();
    void openFailsWithoutWritingAnything_data();
    void openFailsWithoutWritingAnything();
    void failedWriteIsReportedOnce();
    void pipeReaderThatFailsUsCountsAsFailedWrite_data();
    void pipeReaderThatFailsUsCountsAsFailedWrite();
    void traceHasAnEventForEveryCommandSent();
    void notConnectedNamesTheLineDue();
};

// clang-format off
void TestTraceWriter::recordsEachEventAsOneJsonLine_data()
{
    // The event travels as an int, which needs no metatype registration, and is cast back in the
    // test.
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("line");
    // What the value means depends on the event: a follow-up's command, a latency in microseconds,
    // a count or a timeout in milliseconds. The rows use -1 where the event has none, and 0 for no
    // line or no command; such fields are expected to be absent from the record, not written as -1
    // or 0.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("expected"); // the record without its time

    QTest::newRow("sent") << int(Event::Sent) << 3 << qint64(-1) << 0 << QByteArray(R"({"event":"sent","line":3})");
    QTest::newRow("not sent") << int(Event::NotSent) << 12 << qint64(-1) << 0 << QByteArray(R"({"event":"notSent","line":12})");
    QTest::newRow("follow-up") << int(Event::FollowUpSent) << 4 << qint64(200) << 0 << QByteArray(R"({"event":"followUp","line":4,"command":"200"})");
    QTest::newRow("follow-up not sent") << int(Event::FollowUpNotSent) << 5 << qint64(201) << 0 << QByteArray(R"({"event":"followUpNotSent","line":5,"command":"201"})");
    QTest::newRow("acknowledged") << int(Event::Acknowledged) << 7 << qint64(1234) << 0 << QByteArray( R"({"event":"acknowledged","line":7,"latencyUs":1234})");
    // A command beside the acknowledgement changes the name of the latency: 560 with command 200
    // is expected as followUpLatencyUs, while the row above, with command 0, gets latencyUs.
    QTest::newRow("follow-up acknowledged") << int(Event::Acknowledged) << 7 << qint64(560) << 200 << QByteArray(R"({"event":"acknowledged","line":7,"command":"200","followUpLatencyUs":560})");
    QTest::newRow("acknowledged, nothing awaited") << int(Event::Acknowledged) << 0 << qint64(-1) << 0 << QByteArray(R"({"event":"acknowledged"})");
    QTest::newRow("not connected") << int(Event::NotConnected) << 1 << qint64(-1) << 0 << QByteArray(R"({"event":"notConnected","line":1})");
    QTest::newRow("missed") << int(Event::Missed) << 0 << qint64(3) << 0 << QByteArray(R"({"event":"missed","count":3})");
    QTest::newRow("connected") << int(Event::Connected) << 0 << qint64(-1) << 0 << QByteArray(R"({"event":"connected"})");
    QTest::newRow("disconnected") << int(Event::Disconnected) << 0 << qint64(-1) << 0 << QByteArray(R"({"event":"disconnected"})");
    QTest::newRow("ack timeout") << int(Event::AcknowledgementTimedOut) << 2 << qint64(1500) << 0 << QByteArray(R"({"event":"ackTimeout","line":2,"timeoutMs":1500})");
}
// clang-format on

void TestTraceWriter::recordsEachEventAsOneJsonLine()
{
    QFETCH(int, event);
    QFETCH(int, line);
    QFETCH(qint64, value);
    QFETCH(int, command);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("trace.jsonl"));
    // An old trace is replaced, not added to.
    {
        QFile old(fileName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Had this line survived, it would be the first record, and recordsOf() would refuse the
        // file for want of an anchor.
        QVERIFY(old.write("{\"old\":true}\n") > 0);
    }
    TraceWriter trace;
    QString error;
    QVERIFY2(trace.open(fileName, &error), qPrintable(error));
    // A plain event goes first so that the one under test has a predecessor, against which its
    // time can be checked.
    trace.record(Event::Connected);
    trace.record(Event(event), line, value, command);
    QVERIFY(trace.finish());
    QVERIFY(!trace.failed());

    bool ok = false;
    const QList<QJsonObject> records = recordsOf(fileName, &ok);
    QVERIFY(ok);
    // Connected and the event under test; the anchor has already been taken off.
    QCOMPARE(records.size(), 2);
    const qint64 first = records.at(0).value(QStringLiteral("timeUs")).toInteger(-1);
    const qint64 second = records.at(1).value(QStringLiteral("timeUs")).toInteger(-1);
    QVERIFY(first >= 0);
    // Equal times are allowed, as two calls in a row can fall within the same microsecond.
    QVERIFY(second >= first);
    QJsonObject withoutTime = records.at(1);
    // The time differs from run to run, so it is checked above and removed here. What remains is
    // compared as an object, which makes the order of the keys irrelevant but lets no extra key
    // pass.
    withoutTime.remove(QStringLiteral("timeUs"));
    QCOMPARE(withoutTime, QJsonDocument::fromJson(expected).object());
}

void TestTraceWriter::writesWithoutWaitingForFinish()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("trace.jsonl"));
    // Polling may catch a record half written; recordCount() then gives -1 and the wait goes on.
    // The second event is recorded after the first has been seen on disk, so it needs a write of
    // its own.
    TraceWriter trace;
    QVERIFY(trace.open(fileName));
    trace.record(Event::Sent, 1);
    // A reader following the trace sees each event while the run goes on, not only the first.
    QTRY_COMPARE_WITH_TIMEOUT(recordCount(fileName), 1, 5000);
    trace.record(Event::Sent, 2);
    QTRY_COMPARE_WITH_TIMEOUT(recordCount(fileName), 2, 5000);
    QVERIFY(trace.finish());
}

void TestTraceWriter::dropsAndCountsBeyondItsBound()
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("trace.jsonl"));
    TraceWriter trace;
    trace.setQueueLimit(4);
    QVERIFY(trace.open(fileName));
    // Far quicker than one flush: the queue fills and the rest is dropped.
    for (int line = 1; line <= 10; ++line)
        trace.record(Event::Sent, line);
    QVERIFY(trace.finish());

    bool ok = false;
    const QList<QJsonObject> records = recordsOf(fileName, &ok);
    QVERIFY(ok);
    QCOMPARE(records.size(), 5);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(records.at(i).value(QStringLiteral("line")).toInt(), i + 1);
    // The loss is told once, as a sum after the events that were kept, and not once per lost
    // event.
    const QJsonObject &dropped = records.at(4);
    QCOMPARE(dropped.value(QStringLiteral("event")).toString(), QStringLiteral("dropped"));
    QCOMPARE(dropped.value(QStringLiteral("count")).toInt(), 6);
    QCOMPARE(trace.droppedEvents(), qint64(6));
    QVERIFY(!trace.failed());
}

// clang-format off
void TestTraceWriter::openFailsWithoutWritingAnything_data()
{
    QTest::addColumn<QString>("name");
    // The names are relative to the test's temporary folder, so "." is that folder itself.
    QTest::newRow("no such folder") << QStringLiteral("missing/trace.jsonl");
    QTest::newRow("a folder") << QStringLiteral(".");
    // A plain blocking open for writing would hang here until a reader came, so the row also shows
    // that open() returns.
    QTest::newRow("FIFO without a reader") << QStringLiteral("fifo");
    // Not emptied through a link, and not followed where the kernel would refuse it.
    QTest::newRow("link to a file") << QStringLiteral("link");
    // The slash prefix "shared/" is what makes the test build the extra folder and link for this
    // row.
    QTest::newRow("someone else's link in a shared folder") << QStringLiteral("shared/link");
}
// clang-format on

void TestTraceWriter::openFailsWithoutWritingAnything()
{
    QFETCH(QString, name);
    // The row's name doubles as the key for asking whether this platform can set the case up.
    if (const char *reason = FileFixtures::unavailable(QString::fromUtf8(QTest::currentDataTag())))
        QSKIP(reason);
    QTemporaryDir dir;
    if (FileFixtures::Posix)
        QVERIFY(FileFixtures::makeFifo(dir.filePath(QStringLiteral("fifo"))));
    // The target has known content, so that a trace which followed the link and emptied the file
    // would show at the end of the test.
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("kept\n") == 5);
    }
    if (FileFixtures::Posix)
        QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("link"))));
    if (name.startsWith(QLatin1String("shared/"))) {
        if (!FileFixtures::runsAsRoot())
            QSKIP("a link of another user needs root to make");
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        // Sticky and writable by everyone, like /tmp. In such a folder Linux can refuse to follow
        // a link whose owner is neither the process's user nor the folder's owner, which is the
        // case once the link belongs to user 65534.
        QVERIFY(FileFixtures::setMode(shared, 01777));
        const QString link = dir.filePath(name);
        QVERIFY(FileFixtures::makeSymlink(QStringLiteral("/dev/null"), link));
        QVERIFY(FileFixtures::setOwner(link, 65534, true));
    }
    StderrCapture captured;
    // Without a working capture the empty output expected below would prove nothing.
    QVERIFY(captured.active());

    TraceWriter trace;
    QString error;
    QVERIFY(!trace.open(dir.filePath(name), &error));
    QVERIFY(!error.isEmpty());
    // Recording on a trace that did not open has to be harmless, and finish() still has to report
    // the failure.
    trace.record(Event::Sent, 1);
    QVERIFY(!trace.finish());
    // The caller reports a trace that cannot be opened, with its own words.
    QCOMPARE(captured.take(), QByteArray());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept\n"));
}

void TestTraceWriter::failedWriteIsReportedOnce()
{
    if (!FileFixtures::Posix)
        QSKIP("Windows has no device that is always full, such as /dev/full");
    StderrCapture captured;
    QVERIFY(captured.active());
    TraceWriter trace;
    QString error;
    // The device opens like any other and refuses the writes with "no space left", so the failure
    // comes after a successful open().
    QVERIFY2(trace.open(QStringLiteral("/dev/full"), &error), qPrintable(error));
    trace.record(Event::Sent, 1);
    // The failure has to show without finish() being called, since a run may go on for long after
    // its trace has broken.
    QTRY_VERIFY_WITH_TIMEOUT(trace.failed(), 5000);
    // Later events are let go: the device stays full, and once said is enough.
    trace.record(Event::Sent, 2);
    QVERIFY(!trace.finish());
    QVERIFY(trace.failed());
    const QByteArray text = captured.take();
    // One newline stands for one report, though two events were recorded and finish() was called
    // as well.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY2(text.startsWith("Brevanto_DI: cannot write the trace to /dev/full: "),
             text.constData());
}

// clang-format off
void TestTraceWriter::pipeReaderThatFailsUsCountsAsFailedWrite_data()
{
    QTest::addColumn<bool>("readerLeaves");
    // finish() gives up on it instead of waiting for good.
    QTest::newRow("stops reading") << false;
    // The program lives on instead of ending by the broken pipe's signal.
    QTest::newRow("goes away") << true;
}
// clang-format on

void TestTraceWriter::pipeReaderThatFailsUsCountsAsFailedWrite()
{
    QFETCH(bool, readerLeaves);
    if (!FileFixtures::Posix)
        QSKIP(FileFixtures::NoFifos);
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
    QVERIFY(FileFixtures::makeFifo(dir.filePath(QStringLiteral("fifo"))));
    // A reader that opens the pipe and never reads it.
    int reader = FileFixtures::openFifoReader(fifo);
    QVERIFY(reader >= 0);

    StderrCapture captured;
    QVERIFY(captured.active());
    TraceWriter trace;
    // Short, so that the row whose reader stays but does not read ends soon.
    trace.setFinishWaitMs(200);
    QVERIFY(trace.open(QString::fromLocal8Bit(fifo)));
    if (readerLeaves) {
        // Closed after open() has succeeded, so that the writes are what meet the broken pipe. The
        // -1 keeps the descriptor from being closed a second time below.
        FileFixtures::closeDescriptor(reader);
        reader = -1;
    }
    // Far more than a pipe holds.
    for (int line = 1; line <= 20000; ++line)
        trace.record(Event::Sent, line);
    // The idle reader is kept open until finish() has returned. Closing it sooner would turn
    // "stops reading" into the broken pipe of the other row.
    QVERIFY(!trace.finish());
    if (reader >= 0)
        FileFixtures::closeDescriptor(reader);
    // Both ways of failing are reported with a single line, however many events were still
    // waiting.
    QCOMPARE(captured.take().count('\n'), 1);
}

void TestTraceWriter::traceHasAnEventForEveryCommandSent()
{
    QTemporaryDir dir;
    QFile list(dir.filePath(PlayListRunner::PlayListFileName));
    // Protocol 7 is followed by "200", then protocol 8 by "201".
    const QStringList lines{QStringLiteral("7,first"), QStringLiteral("8,second"),
                            QStringLiteral("1,third")};
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The lines end in CRLF, the last one included.
    QVERIFY(list.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n") > 0);
    list.close();

    QTcpServer server;
    // Port 0 lets the system choose a free port, which is read back for the connection below.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
            // A line comes alone or with its follow-up; the follow-up may also come by itself.
            const QByteArray data = peer->readAll();
            // A follow-up arriving by itself gets no answer, so "7,first" and "200" bring one "*"
            // whether they arrive together or apart. The count of acknowledgements would otherwise
            // depend on how TCP splits the data.
            if (data != "200" && data != "201")
                peer->write("*");
        });
    });

    // The link, the host and the runner are each given a pointer or reference to objects declared
    // before them. Locals are destroyed in reverse order, so the users go first.
    LogCapture capture;
    ServerLink link(&capture.log);
    LinkHost host(link);
    PlayListRunner runner(&host, &capture.log, dir.path() + QLatin1Char('/'), nullptr,
                          PlayListTimings{20});
    QObject::connect(&link, &ServerLink::acknowledgementReceived, &runner,
                     [&](const QString &ack) { runner.takeAcknowledgement(ack); });

    const QString fileName = dir.filePath(QStringLiteral("trace.jsonl"));
    TraceWriter trace;
    // The trace is open and connected to the signals before the link is switched on, or the
    // connected event expected first would be missed.
    QVERIFY(trace.open(fileName));
    // As the play session feeds it.
    QObject::connect(&runner, &PlayListRunner::lineOutcome, &trace,
                     [&trace](const LineOutcome &outcome) { trace.record(outcome); });
    QObject::connect(&link, &ServerLink::connectionChanged, &trace, [&trace](bool connected) {
        trace.record(connected ? Event::Connected : Event::Disconnected);
    });

    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, true);
    QTRY_VERIFY(link.isConnected());
    // The client may see the connection before the server has handled newConnection, and peer is
    // needed later to end it.
    QTRY_VERIFY(peer != nullptr);
    // Round the list once and into the second pass, where the follow-ups come again; stopped
    // as the fourth "*" is taken, before the runner schedules another line.
    int acknowledgements = 0;
    QObject::connect(&runner, &PlayListRunner::acknowledgementTaken, &runner, [&] {
        if (++acknowledgements == 4)
            runner.stopPlayList();
    });
    runner.startPlayList();
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgements, 4, 10000);
    QVERIFY(!runner.active());
    peer->close();
    // The disconnected event is recorded when the link notices the close, so the test waits for
    // that before it finishes the trace.
    QTRY_VERIFY(!link.isConnected());
    QVERIFY(trace.finish());

    bool ok = false;
    const QList<QJsonObject> records = recordsOf(fileName, &ok);
    QVERIFY(ok);
    // A follow-up is noted with the line it belongs to, as "200@7,first", so that a wrong line
    // number shows even where the command is right.
    QStringList traced; // what the trace says went out, in order
    QStringList events;
    QList<int> acknowledgedLines;
    for (const QJsonObject &record : records) {
        const QString event = record.value(QStringLiteral("event")).toString();
        const int line = record.value(QStringLiteral("line")).toInt();
        events.append(event);
        if (event == QLatin1String("sent"))
            traced.append(lines.value(line - 1, QStringLiteral("no line")));
        else if (event == QLatin1String("followUp"))
            traced.append(record.value(QStringLiteral("command")).toString() + QLatin1Char('@') +
                          lines.value(line - 1));
        else if (event == QLatin1String("acknowledged")) {
            acknowledgedLines.append(line);
            // The key must be latencyUs. A record with followUpLatencyUs alone would give -1 here
            // and fail.
            QVERIFY(record.value(QStringLiteral("latencyUs")).toInteger(-1) >= 0);
        }
    }
    // Protocols 7 and 8 bring a follow-up, protocol 1 does not: five sends in the first pass and
    // two in the second before the stop.
    QCOMPARE(traced, (QStringList{QStringLiteral("7,first"), QStringLiteral("200@7,first"),
                                  QStringLiteral("8,second"), QStringLiteral("201@8,second"),
                                  QStringLiteral("1,third"), QStringLiteral("7,first"),
                                  QStringLiteral("200@7,first")}));
    QCOMPARE(acknowledgedLines, (QList<int>{1, 2, 3, 1}));
    QCOMPARE(events.first(), QStringLiteral("connected"));
    QCOMPARE(events.last(), QStringLiteral("disconnected"));

    // The same sends, as the event log has them.
    const QString sentMark = QStringLiteral("; Sent: ");
    QStringList logged;
    // The log is an independent witness: its texts come from the link's own messages, cut after
    // the mark, and not from the runner's outcomes.
    for (const QString &message : capture.take()) {
        if (message.startsWith(LinkPhrases::CommandSentHead))
            logged.append(message.mid(message.indexOf(sentMark) + sentMark.size()));
    }
    // The log knows no owning line, so "200@7,first" is cut back to "200". A line's own text
    // passes unchanged, as none in this list contains "@".
    QStringList tracedTexts = traced;
    for (QString &text : tracedTexts)
        text = text.section(QLatin1Char('@'), 0, 0);
    QCOMPARE(logged, tracedTexts);
}

// A tick that finds the link down names the line it would have sent: the first before any went
// out, the next one after a line went out, the first again after the last.
void TestTraceWriter::notConnectedNamesTheLineDue()
{
    QTemporaryDir dir;
    QFile list(dir.filePath(PlayListRunner::PlayListFileName));
    QVERIFY(list.open(QIODevice::WriteOnly));
    QVERIFY(list.write("1,a\r\n2,b\r\n3,c\r\n") > 0);
    list.close();

    LogCapture capture;
    // The fake host lets the test set the connection for each tick, with no sockets and no
    // waiting.
    FakePlayListHost host;
    PlayListRunner runner(&host, &capture.log, dir.path() + QLatin1Char('/'));
    const QString fileName = dir.filePath(QStringLiteral("trace.jsonl"));
    TraceWriter trace;
    QVERIFY(trace.open(fileName));
    // As the play session feeds it.
    QObject::connect(&runner, &PlayListRunner::lineOutcome, &trace,
                     [&trace](const LineOutcome &outcome) { trace.record(outcome); });

    runner.startPlayList();
    // A tick from the real timer between the manual ones would shift which line is due.
    runner.timer().setEnabled(false); // the test ticks
    for (const bool connected : {false, true, true, false, true, false}) {
        host.connected = connected;
        runner.tick();
    }
    runner.stopPlayList();
    // A tick without a connection must not use up its line: the three connected ticks send the
    // three lines, with none skipped or repeated.
    QCOMPARE(host.sent, (QStringList{"1,a", "2,b", "3,c"}));
    QVERIFY(trace.finish());

    bool ok = false;
    QList<int> lines;
    for (const QJsonObject &record : recordsOf(fileName, &ok)) {
        if (record.value(QStringLiteral("event")).toString() == u"notConnected")
            lines.append(record.value(QStringLiteral("line")).toInt());
    }
    // Checked after the loop because recordsOf() sets ok when the loop starts. A broken file would
    // otherwise show up as a puzzling list of lines.
    QVERIFY(ok);
    QCOMPARE(lines, (QList<int>{1, 3, 1}));
}

// Runs the tests under a QCoreApplication, which supplies the event loop for sockets and timers
// without needing a display.
QTEST_GUILESS_MAIN(TestTraceWriter)
#include "tst_trace_writer.moc"
