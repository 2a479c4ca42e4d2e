#include "app/properties_dialog.h"
#include "eventlog/event_log.h"
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "loopback_ports.h"
#include "platform/code_page.h"
#include "playlist/runner_phrases.h"
#include "program_fixture.h"
#include "test_support.h"

#include <QCheckBox>
#include <QDate>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

namespace {

// A loopback election server that records every byte with its arrival time and may answer
// each piece with "*".
class RecordingServer : public QObject
{
public:
    explicit RecordingServer(bool acknowledge) : m_acknowledge(acknowledge)
    {
        TestSupport::listenOnSettingsPort(m_server);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *peer = m_server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    const QByteArray piece = peer->readAll();
                    for (int i = 0; i < piece.size(); ++i)
                        arrival.append(m_clock.elapsed());
                    bytes += piece;
                    if (m_acknowledge)
                        peer->write("*");
                });
            }
        });
        m_clock.start();
    }
    quint16 port() const { return m_server.serverPort(); }
    // When the byte at offset arrived, in ms since the server started.
    qint64 arrivedAt(qsizetype offset) const { return arrival.value(offset, -1); }

    QByteArray bytes;
    QList<qint64> arrival;

private:
    QTcpServer m_server;
    QElapsedTimer m_clock;
    bool m_acknowledge;
};

constexpr int MsPerIntervalUnit = 100; // the interval field's 3 "seconds" become 300 ms

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Starts the program against the server with a play list and presses "Play Events".
    void play(ProgramFixture &fixture, RecordingServer &server, bool waitAck,
              const QByteArray &playList)
    {
        fixture.writeSettings(TestSupport::playSettings(server.port(), waitAck));
        fixture.writeFile(QStringLiteral("_Election_Playlist.txt"), playList);
        fixture.timings.playList.msPerIntervalSecond = MsPerIntervalUnit;
        QVERIFY(fixture.start());
        QTRY_VERIFY(fixture.session()->primaryLink()->isConnected());
        fixture.startButton()->click();
    }

    // The event log's messages from "Play List Started" on, as written to the day's file.
    QList<QByteArray> loggedFromStart(ProgramFixture &fixture)
    {
        EventLog *log = fixture.program->eventLog.get();
        log->flush();
        log->shutdown();
        QFile file(log->eventLogFolder() + EventLog::logFileName(QDate::currentDate()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> messages;
        bool started = false;
        for (const QByteArray &message : LogCapture::messagesOf(file.readAll())) {
            started = started || message == RunnerPhrases::PlayListStarted.toUtf8();
            if (started)
                messages.append(message);
        }
        return messages;
    }

private Q_SLOTS:
    void timedMode();
    void acknowledgementMode();
};

void TestEndToEnd::timedMode()
{
    RecordingServer server(false);
    ProgramFixture fixture;
    // No byte-order mark: the file is windows-1252, so whatever its bytes are they reach the
    // server unchanged.
    play(fixture, server, false,
         "7,A,1\r\n5,Zo\xc3\xab \xc5\x81\xc3\xb3"
         "d\xc5\xba\r\n\r\n8,B,2\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(server.bytes.endsWith("201"), 10000);
    fixture.stopButton()->click();

    const QByteArray second = "5,Zo\xc3\xab \xc5\x81\xc3\xb3"
                              "d\xc5\xba";
    const QByteArray expected = "7,A,1"
                                "200" +
                                second +
                                "8,B,2"
                                "201";
    QCOMPARE(server.bytes.left(expected.size()), expected);

    // One interval between lines; the empty line puts nothing on the wire.
    const qint64 first = server.arrivedAt(0);
    const qint64 secondAt = server.arrivedAt(8);
    const qint64 fourthAt = server.arrivedAt(8 + second.size());
    QVERIFY2(secondAt - first >= 3 * MsPerIntervalUnit - 20,
             qPrintable(QString::number(secondAt - first)));
    QVERIFY2(fourthAt - secondAt >= 2 * 3 * MsPerIntervalUnit - 40,
             qPrintable(QString::number(fourthAt - secondAt)));

    const QString secondLine = Windows1252::decode(second);
    const QByteArray sent =
        LinkPhrases::commandSent(u"127.0.0.1", QString::number(server.port()), u"").toUtf8();
    const QByteArray handed = RunnerPhrases::TickSentHead.toUtf8();
    const QList<QByteArray> log = loggedFromStart(fixture);
    const QList<QByteArray> expectedLog{
        RunnerPhrases::PlayListStarted.toUtf8(),
        handed + "7,A,1",
        sent + "7,A,1",
        sent + "200",
        handed + Windows1252::encode(secondLine),
        sent + Windows1252::encode(secondLine),
        handed,
        sent,
        RunnerPhrases::followUpFailure(u"The line has no first field").toUtf8(),
        handed + "8,B,2",
        sent + "8,B,2",
        sent + "201",
        RunnerPhrases::PlayListStopped.toUtf8(),
    };
    QCOMPARE(log.mid(0, expectedLog.size()), expectedLog);
}

void TestEndToEnd::acknowledgementMode()
{
    RecordingServer server(true);
    ProgramFixture fixture;
    play(fixture, server, true,
         "\xef\xbb\xbf"
         "7,A\r\n8,B\r\n3,Z\xc3\xbcrich \xe6\xbc\xa2\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(server.bytes.size() >= 25, 10000);
    fixture.stopButton()->click();

    // UTF-8 play list: "ü" is in the code page, "漢" is not.
    QCOMPARE(server.bytes.left(25), QByteArray("7,A"
                                               "200"
                                               "8,B"
                                               "201"
                                               "3,Z\xfcrich ?"
                                               "7,A"));

    QList<QByteArray> log = loggedFromStart(fixture);
    // Reads and acknowledgements depend on how the server's pieces fell; keep the runner's
    // own lines.
    const QByteArray waitMark = RunnerPhrases::waitForAck(u"").toUtf8();
    QList<QByteArray> waits;
    for (const QByteArray &line : log)
        if (line.startsWith(waitMark))
            waits.append(line.mid(waitMark.size()));
    QCOMPARE(waits.mid(0, 4), (QList<QByteArray>{"7,A", "8,B", "3,Z\xfcrich ?", "7,A"}));
    QVERIFY(log.contains(RunnerPhrases::AckReceived.toUtf8()));
    QVERIFY(log.contains(LinkPhrases::received(u"*").toUtf8()));
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
