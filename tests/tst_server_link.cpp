#include "link/link_phrases.h"
#include "link/logged_data.h"
#include "link/server_link.h"
#include "log_capture.h"
#include "loopback_ports.h"
#include "platform/code_page.h"
#include "platform/wine_detection.h"
#include "recording_reporter.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <utility>

namespace {

using TestSupport::closedPort;

const QString Connected = LinkPhrases::connected(u"127.0.0.1");
const QString ConnectedAfterFailure = LinkPhrases::connectedAfterFailure(u"127.0.0.1");
const QString Disconnected = LinkPhrases::disconnected(u"127.0.0.1");
const QString NotConnected = LinkPhrases::linkError(u"127.0.0.1");

// A link connected to a loopback server, with the server's side of the connection and an
// emptied log.
struct ConnectedLink
{
    explicit ConnectedLink(WatchdogTimings watchdog = {}) : link(&capture.log, nullptr, watchdog) {}

    LogCapture capture;
    ServerLink link;
    QTcpServer server;
    QTcpSocket *peer = nullptr;

    bool connect()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, true);
        if (!QTest::qWaitFor([this] { return link.isConnected(); }) ||
            (!server.hasPendingConnections() && !server.waitForNewConnection(3000)))
            return false;
        peer = server.nextPendingConnection();
        capture.take();
        return peer != nullptr;
    }
};

// The watchdog interval for tests that step the watchdog themselves: no tick of its own comes.
constexpr int StepByHand = 3600 * 1000;

// One watchdog tick now, as its timer gives it.
void stepWatchdog(ServerLink &link)
{
    auto *watchdog = link.findChild<IntervalTimer *>(QStringLiteral("tmr_TD_TCP_Client_01_WATCH"));
    QVERIFY(watchdog);
    Q_EMIT watchdog->timeout();
}

void resetWithLingerZero(QTcpSocket *peer)
{
    RawSocket::resetOnClose(peer->socketDescriptor());
    peer->close();
}

// The bytes each read line accounts for: the piece itself, or the length given after its head.
qint64 accountedBytes(const QStringList &messages, qint64 *largest)
{
    static const QString prefix = LinkPhrases::ReadHead.toString();
    static const QRegularExpression longPiece(QStringLiteral("\\.\\.\\. \\((\\d+) bytes\\)$"));
    qint64 total = 0;
    for (const QString &message : messages) {
        if (!message.startsWith(prefix))
            continue;
        const QString piece = message.mid(prefix.size());
        const QRegularExpressionMatch match = longPiece.match(piece);
        const qint64 size = match.hasMatch() ? match.captured(1).toLongLong() : piece.size();
        *largest = std::max(*largest, size);
        total += size;
    }
    return total;
}

} // namespace

class TestServerLink : public QObject
{
    Q_OBJECT

private:
    QTcpSocket *acceptPeer(QTcpServer &server)
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(3000))
            return nullptr;
        return server.nextPendingConnection();
    }
    // Everything the peer receives until it holds at least `size` bytes (or 5 s pass); a
    // byte too many then still shows in the comparison that follows.
    QByteArray readAtLeast(QTcpSocket *peer, qsizetype size)
    {
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < size && clock.elapsed() < 5000) {
            peer->waitForReadyRead(100);
            bytes += peer->readAll();
        }
        QTest::qWait(20); // lets anything sent by mistake after the expected bytes arrive
        return bytes + peer->readAll();
    }

private Q_SLOTS:
    void switchingOnAndOff();
    void refusedThenWatchdogRestores();
    void watchdogLooksAtItsSixtySixthTick();
    void readSetsTheWatchdogBack();
    void errorWhileSwitchedOffStopsTheWatchdog();
    void restartThatFailsAtOnceStopsTheWatchdog();
    void peerCloseOrResetThenWatchdogRestores_data();
    void peerCloseOrResetThenWatchdogRestores();
    void addressesThatCannotConnect_data();
    void addressesThatCannotConnect();
    void sendPutsExactBytesOnTheWire_data();
    void sendPutsExactBytesOnTheWire();
    void longCommandsAreLoggedAsHeadAndLength_data();
    void longCommandsAreLoggedAsHeadAndLength();
    void serverThatNeverReads();
    void sendBringsDownLinkUp();
    void sendGivesUpAfterWaitWhenRefused();
    void sendInsideTheWaitRestartsIt();
    void sendWithRefusedActivation();
    void onlyALoneStarAcknowledges_data();
    void onlyALoneStarAcknowledges();
    void longPiecesAreLoggedAsHeadAndLength();
    void floodIsReadInBoundedPiecesAndAccounted();
};

void TestServerLink::switchingOnAndOff()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();

    QVERIFY(!link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true));
    QVERIFY(!link.isConnected());
    QVERIFY(link.watchdogEnabled());
    QTRY_VERIFY(link.isConnected());
    QCOMPARE(capture.take(), QStringList{Connected});

    // Same server again: stays up, says so.
    QVERIFY(link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true));
    QCOMPARE(capture.take(),
             QStringList{LinkPhrases::clientConnected(u"sub_TD_Connect_to_BREVANTO_DI_SERVER",
                                                      u"127.0.0.1", QString::number(port))});

    // A new port: the old connection goes at once, a new attempt starts.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!link.switchConnection(QStringLiteral("127.0.0.1"), other.serverPort(), 0, true));
    QVERIFY(!link.isConnected());
    QCOMPARE(capture.take(), QStringList{Disconnected});
    QTRY_VERIFY(link.isConnected());
    QCOMPARE(capture.take(), QStringList{Connected});

    QVERIFY(!link.switchConnection(QStringLiteral("127.0.0.1"), other.serverPort(), 0, false));
    QVERIFY(!link.isConnected());
    QVERIFY(!link.watchdogEnabled());
    QCOMPARE(capture.take(), QStringList{Disconnected});

    QVERIFY(!link.switchConnection(QStringLiteral("127.0.0.1"), other.serverPort(), 0, false));
    QCOMPARE(capture.take(), QStringList());
}

void TestServerLink::refusedThenWatchdogRestores()
{
    LogCapture capture;
    ServerLink link(&capture.log, nullptr, WatchdogTimings{ServerLink::WatchIntervalMs, 2});
    const quint16 port = closedPort();

    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true);
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    QCOMPARE(capture.take(), QStringList{NotConnected});
    QVERIFY(link.watchdogEnabled());

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 5000);
    QStringList messages = capture.take();
    QCOMPARE(messages.last(), ConnectedAfterFailure);

    // The recover flag is cleared: a later plain connection reads ", IS connected."
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, false);
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true);
    QTRY_VERIFY(link.isConnected());
    QCOMPARE(capture.take(), (QStringList{Disconnected, Connected}));
}

// The default timings, the program's own: a look once a second, at every 66th tick.
void TestServerLink::watchdogLooksAtItsSixtySixthTick()
{
    LogCapture capture;
    WatchdogTimings timings;
    QCOMPARE(timings.intervalMs, 1000);
    timings.intervalMs = StepByHand;
    ServerLink link(&capture.log, nullptr, timings);
    link.switchConnection(QStringLiteral("127.0.0.1"), closedPort(), 0, true);
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    QCOMPARE(capture.take(), QStringList{NotConnected});

    // A refused attempt is reported within a millisecond on loopback: the waits below would
    // show one.
    for (int tick = 1; tick < 66; ++tick)
        stepWatchdog(link);
    QTest::qWait(100);
    QCOMPARE(capture.take(), QStringList());

    stepWatchdog(link);
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    QTest::qWait(100);
    QCOMPARE(capture.take(), QStringList{NotConnected});
    QVERIFY(link.watchdogEnabled());
}

void TestServerLink::readSetsTheWatchdogBack()
{
    ConnectedLink fixture(WatchdogTimings{StepByHand, ServerLink::DefaultWatchLookTicks});
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;

    for (int tick = 0; tick < 40; ++tick)
        stepWatchdog(link);
    peer->write("data");
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    peer->close();
    QTRY_VERIFY(!link.isConnected());
    QCOMPARE(capture.take(), (QStringList{LinkPhrases::received(u"data"), Disconnected}));

    // The look counts from the read: 65 more ticks bring no restart, the 66th does.
    for (int tick = 1; tick < ServerLink::DefaultWatchLookTicks; ++tick)
        stepWatchdog(link);
    QTest::qWait(100);
    QVERIFY(!server.hasPendingConnections());
    QCOMPARE(capture.take(), QStringList());
    stepWatchdog(link);
    QTRY_VERIFY(link.isConnected());
    QCOMPARE(capture.take(), QStringList{ConnectedAfterFailure});
}

void TestServerLink::errorWhileSwitchedOffStopsTheWatchdog()
{
    if (runsUnderWine())
        QSKIP(RawSocket::WineSeesResetAsClose);
    LogCapture capture;
    ServerLink link(&capture.log, nullptr, WatchdogTimings{StepByHand, 1});
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1");
    const int port = server.serverPort();

    // The watchdog runs while the switch is off when the switch goes off inside a look: the
    // look enables the watchdog again at its end. With an empty address the look's restart
    // reports its disconnect before it returns, and the switch goes off from there.
    link.switchConnection(QString(), port, 0, true);
    bool switchOff = true;
    connect(&link, &ServerLink::connectionChanged, &link, [&](bool connected) {
        if (connected || !std::exchange(switchOff, false))
            return;
        link.switchConnection(address, port, 0, true);
        link.switchConnection(address, port, 0, false);
    });
    stepWatchdog(link);
    QVERIFY(!switchOff);
    QVERIFY(!link.connectionSwitch());
    QVERIFY(link.watchdogEnabled());

    // A send while off brings the link up; a reset then is an error event with the switch off
    // and the socket active.
    link.sendToServer(QStringLiteral("x"));
    QVERIFY(link.isConnected());
    QTRY_VERIFY(server.hasPendingConnections());
    capture.take();
    while (QTcpSocket *peer = server.nextPendingConnection())
        resetWithLingerZero(peer);
    QTRY_VERIFY(!link.isConnected());
    QCOMPARE(capture.take(), (QStringList{NotConnected, Disconnected}));
    QVERIFY(!link.socketActive());
    QVERIFY(!link.watchdogEnabled());
}

// clang-format off
void TestServerLink::peerCloseOrResetThenWatchdogRestores_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("close") << false << QStringList{Disconnected};
    // A reset is the error event's "NOT Connected" line. The link then goes down rather than
    // keeping a dead socket: the disconnect line follows, and the play list holds its line
    // until the connection is back.
    QTest::newRow("reset") << true << QStringList{NotConnected, Disconnected};
}
// clang-format on

void TestServerLink::peerCloseOrResetThenWatchdogRestores()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, expected);
    if (reset && runsUnderWine())
        QSKIP(RawSocket::WineSeesResetAsClose);
    ConnectedLink fixture(WatchdogTimings{ServerLink::WatchIntervalMs, 2});
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;

    if (reset)
        resetWithLingerZero(peer);
    else
        peer->close();
    QTRY_VERIFY(!link.isConnected());
    QCOMPARE(capture.take(), expected);
    QVERIFY(!link.socketActive());
    QVERIFY(link.watchdogEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), 5000);
    QCOMPARE(capture.take(), QStringList{ConnectedAfterFailure});
}

void TestServerLink::restartThatFailsAtOnceStopsTheWatchdog()
{
    LogCapture capture;
    RecordingReporter errors;
    ServerLink link(&capture.log, nullptr, WatchdogTimings{StepByHand, 1}, &errors);
    // No dotted-decimal address: the socket cannot even start an attempt.
    QVERIFY(!link.switchConnection(QStringLiteral("localhost"), closedPort(), 0, true));
    capture.take();

    stepWatchdog(link);
    QCOMPARE(errors.generalErrors, QStringList{QStringLiteral("Invalid address: localhost")});
    QVERIFY(!link.watchdogEnabled());
    // The restart's close comes first, as always.
    QCOMPARE(capture.take(), QStringList{LinkPhrases::disconnected(u"localhost")});
}

// clang-format off
void TestServerLink::addressesThatCannotConnect_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("watchdog");

    QTest::newRow("empty") << QString() << QStringList{LinkPhrases::linkError(u""), LinkPhrases::disconnected(u"")} << true;
    // An address that is no dotted-decimal IPv4 address fails the activation at once; the
    // watchdog keeps the state it had before the call.
    QTest::newRow("host name") << QStringLiteral("localhost") << QStringList{LinkPhrases::disconnected(u"localhost"), LinkPhrases::operationFailed(u"sub_TD_Connect_to_BREVANTO_DI_SERVER", u"")} << false;
}
// clang-format on

void TestServerLink::addressesThatCannotConnect()
{
    QFETCH(QString, address);
    QFETCH(QStringList, expected);
    QFETCH(bool, watchdog);

    LogCapture capture;
    ServerLink link(&capture.log);
    QVERIFY(!link.switchConnection(address, closedPort(), 0, true));
    const QStringList messages = capture.take();
    QCOMPARE(messages.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(messages[i].startsWith(expected[i]), qPrintable(messages[i]));
    QCOMPARE(link.watchdogEnabled(), watchdog);
}

// clang-format off
void TestServerLink::sendPutsExactBytesOnTheWire_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("ascii") << QStringLiteral("7,1,2") << QByteArray("7,1,2") << QByteArray("7,1,2");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray();
    QTest::newRow("code page") << QStringLiteral("Zoë €5") << QByteArray("Zo\xeb \x80" "5") << QByteArray("Zo\xeb \x80" "5");
    // The wire gets the code page's default character, never a look-alike; the event-log file
    // gets the best fit for the same line.
    QTest::newRow("letters the code page lacks") << QStringLiteral("Łódź") << QByteArray("?\xf3" "d?") << QByteArray("L\xf3" "dz");
    QTest::newRow("no fit") << QStringLiteral("漢") << QByteArray("?") << QByteArray("?");
}
// clang-format on

void TestServerLink::sendPutsExactBytesOnTheWire()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, logged);

    ConnectedLink fixture;
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;

    link.sendToServer(command);
    link.sendToServer(QStringLiteral("200"));
    const QByteArray expected = wire + "200";
    QCOMPARE(readAtLeast(peer, expected.size()), expected);
    const QString port = QString::number(server.serverPort());
    QCOMPARE(capture.take(), (QStringList{LinkPhrases::commandSent(u"127.0.0.1", port, command),
                                          LinkPhrases::commandSent(u"127.0.0.1", port, u"200")}));

    const QByteArray loggedLine =
        LinkPhrases::commandSent(u"127.0.0.1", port, u"").toUtf8() + logged;
    const QString folder = capture.log.eventLogFolder();
    const auto fileHoldsLine = [&folder, &loggedLine] {
        QFile file(folder + EventLog::logFileName(QDate::currentDate()));
        return file.open(QIODevice::ReadOnly) &&
               LogCapture::messagesOf(file.readAll()).contains(loggedLine);
    };
    QTRY_VERIFY(fileHoldsLine());
}

// clang-format off
void TestServerLink::longCommandsAreLoggedAsHeadAndLength_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("logged");

    QTest::newRow("256 bytes, whole") << QString(256, u'a') << QString(256, u'a');
    QTest::newRow("257 bytes") << QString(257, u'b') << QString(256, u'b') + QStringLiteral("... (257 bytes)");
    // A character outside the BMP is one byte on the wire: 130 of them are 130 bytes.
    QTest::newRow("outside the BMP") << QString(130, u'x').replace(u'x', QStringLiteral("😀")) << QString(130, u'x').replace(u'x', QStringLiteral("😀"));
    QTest::newRow("outside the BMP, long") << QString(300, u'x').replace(u'x', QStringLiteral("😀")) << QString(128, u'x').replace(u'x', QStringLiteral("😀")) + QStringLiteral("... (300 bytes)");
}
// clang-format on

// The "Command Sent" line of a long command is its head and its length, as read data is; the
// wire still gets every byte.
void TestServerLink::longCommandsAreLoggedAsHeadAndLength()
{
    QFETCH(QString, command);
    QFETCH(QString, logged);

    ConnectedLink fixture;
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;
    link.sendToServer(command);
    const QByteArray wire = Windows1252::encodeForWire(command);
    QCOMPARE(readAtLeast(peer, wire.size()), wire);
    QCOMPARE(capture.take(), QStringList{LinkPhrases::commandSent(
                                 u"127.0.0.1", QString::number(server.serverPort()), logged)});
    QCOMPARE(LoggedData::ofCommand(command), logged);
}

// A server that accepts and never reads: what waits for it stays within the bound, the lines
// that do not fit are "NOT Sent" and reported as such, and the stall is told once. When the
// server reads again, every line said to be sent arrives and sending goes on.
void TestServerLink::serverThatNeverReads()
{
    ConnectedLink fixture;
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;
    peer->setReadBufferSize(1); // its event loop takes one byte from the system, then stops
    QSignalSpy sent(&link, &ServerLink::commandSent);
    QSignalSpy notSent(&link, &ServerLink::commandNotSent);
    QSignalSpy stopped(&link, &ServerLink::serverStoppedReading);

    const qsizetype lineBytes = 300'000;
    int sends = 0;
    for (int i = 0; i < 200 && notSent.isEmpty(); ++i, ++sends) {
        link.sendToServer(QString(lineBytes, QChar(u'a' + i % 26)));
        QVERIFY(link.unsentBytes() <= ClientSocket::MaxUnsentBytes);
        QTest::qWait(2);
    }
    QCOMPARE(notSent.size(), 1);
    QVERIFY(link.isConnected());

    const QString port = QString::number(server.serverPort());
    const QString head = QStringLiteral("(%1 bytes)").arg(lineBytes);
    const QStringList messages = capture.take();
    QCOMPARE(messages.size(), sent.size() + 1);
    QVERIFY(messages.first().startsWith(LinkPhrases::commandSent(u"127.0.0.1", port, u"")));
    QVERIFY(messages.first().endsWith(head));
    QVERIFY(messages.last().startsWith(LinkPhrases::commandNotRead(u"127.0.0.1", port, u"")));
    QVERIFY(messages.last().endsWith(head));
    QVERIFY(stopped.isEmpty());

    // The server takes a little and stops again. A second later it has read nothing for a
    // second, but it did read since the previous send: no notice yet.
    const QString another(lineBytes, u'z');
    const qint64 unsentBefore = link.unsentBytes();
    // Straight from the descriptor, a little at a time, until the link sees the system take
    // some of what waits; the server's event loop reads nothing meanwhile.
    std::vector<char> sink(std::size_t(256) * 1024);
    qint64 sunk = 0;
    for (int step = 0; step < 64 && link.unsentBytes() >= unsentBefore; ++step) {
        const qint64 got =
            RawSocket::receiveWaiting(peer->socketDescriptor(), sink.data(), qint64(sink.size()));
        sunk += std::max<qint64>(got, 0);
        QTest::qWait(20);
    }
    QVERIFY(link.unsentBytes() < unsentBefore);
    QVERIFY(link.unsentBytes() > 0);
    QTest::qWait(1300);
    link.sendToServer(another);
    QVERIFY(stopped.isEmpty());

    // A server that has taken nothing since before the previous send has stopped reading.
    QTest::qWait(1100);
    link.sendToServer(another);
    QCOMPARE(stopped.size(), 1);
    const qint64 seconds = stopped.first().first().toLongLong();
    QVERIFY(seconds >= 1);
    const QString text = LinkPhrases::stoppedReading(QString::number(seconds));
    QCOMPARE(stopped.first().at(1).toString(), text);
    const QStringList later = capture.take();
    QVERIFY(later.size() >= 3);
    QCOMPARE(later.at(later.size() - 2), text);
    link.sendToServer(another);
    QCOMPARE(stopped.size(), 1);
    QVERIFY(link.unsentBytes() <= ClientSocket::MaxUnsentBytes);
    QCOMPARE(sent.size() + notSent.size(), sends + 3);

    // Reading again, the server gets every byte of every line said to be sent.
    const qint64 sentBytes = qint64(sent.size()) * lineBytes;
    const int notSentBefore = int(notSent.size());
    peer->setReadBufferSize(0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() + sunk >= sentBytes, 20000);
    QCOMPARE(received.size() + sunk, sentBytes);
    QTRY_COMPARE(link.unsentBytes(), qint64(0));
    link.sendToServer(QStringLiteral("200"));
    QCOMPARE(readAtLeast(peer, 3), QByteArray("200"));
    QCOMPARE(notSent.size(), notSentBefore);
    QCOMPARE(stopped.size(), 1);
}

void TestServerLink::sendBringsDownLinkUp()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Switched on at a port nobody listens on, then moved while off: the socket keeps the
    // address and port last set.
    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, false);
    QVERIFY(!link.socketActive());

    // The stored starting values are 127.0.0.1:9090; switch on and off once to set ours.
    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, true);
    QTRY_VERIFY(link.isConnected());
    link.switchConnection(QStringLiteral("127.0.0.1"), server.serverPort(), 0, false);
    capture.take();

    QElapsedTimer clock;
    clock.start();
    link.sendToServer(QStringLiteral("hello"));
    QVERIFY(clock.elapsed() < ServerLink::WaitForSocketMs);
    const QStringList messages = capture.take();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[0], Connected);
    QVERIFY(messages[1].endsWith(QLatin1String("; Sent: hello")));
    // Sent while the switch is off: the watchdog stays disabled.
    QVERIFY(!link.watchdogEnabled());
}

void TestServerLink::sendGivesUpAfterWaitWhenRefused()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    const quint16 port = closedPort();
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true);
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    QCOMPARE(capture.take(), QStringList{NotConnected});

    auto *wait = link.findChild<IntervalTimer *>(QStringLiteral("tmr_TD_WAIT_FOR_SOCKET"));
    QVERIFY(wait);
    QCOMPARE(wait->interval(), 3000);
    QElapsedTimer clock;
    clock.start();
    link.sendToServer(QStringLiteral("x"));
    QVERIFY(clock.elapsed() >= 2950);
    QCOMPARE(capture.take(),
             (QStringList{NotConnected,
                          LinkPhrases::commandNotSent(u"127.0.0.1", QString::number(port), u"x")}));
}

// The wait runs the event loop: a timer fires in it, and a send from that timer restarts the
// shared wait, which then ends for both sends together, the inner one first.
void TestServerLink::sendInsideTheWaitRestartsIt()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    const quint16 port = closedPort();
    link.switchConnection(QStringLiteral("127.0.0.1"), port, 0, true);
    QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
    capture.take();

    constexpr int InnerAfterMs = 1000;
    QElapsedTimer clock;
    qint64 innerStartedMs = -1;
    qint64 innerEndedMs = -1;
    QTimer::singleShot(InnerAfterMs, &link, [&] {
        innerStartedMs = clock.elapsed();
        link.sendToServer(QStringLiteral("inner"));
        innerEndedMs = clock.elapsed();
    });
    clock.start();
    link.sendToServer(QStringLiteral("outer"));
    const qint64 outerEndedMs = clock.elapsed();

    QVERIFY(innerStartedMs >= InnerAfterMs - 50);
    QVERIFY(innerEndedMs - innerStartedMs >= ServerLink::WaitForSocketMs - 50);
    QVERIFY(outerEndedMs >= innerEndedMs);
    const QString notSent = LinkPhrases::commandNotSent(u"127.0.0.1", QString::number(port), u"");
    QStringList messages = capture.take();
    messages.removeAll(NotConnected);
    QCOMPARE(messages,
             (QStringList{notSent + QStringLiteral("inner"), notSent + QStringLiteral("outer")}));
}

void TestServerLink::sendWithRefusedActivation()
{
    RecordingReporter errors;
    const QStringList &boxes = errors.boxes;
    LogCapture capture;
    ServerLink link(&capture.log, nullptr, WatchdogTimings{}, &errors);
    link.switchConnection(QStringLiteral("no.such.address"), closedPort(), 0, true);
    capture.take();

    link.sendToServer(QStringLiteral("x"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].startsWith(QLatin1String("ERROR - sub_TD_send_to_server: ")));
    const QString reason = boxes[0].mid(LinkPhrases::sendFailureBox(u"").size());
    QVERIFY(!reason.isEmpty());
    QCOMPARE(capture.take(), (QStringList{LinkPhrases::disconnected(u"no.such.address"),
                                          LinkPhrases::sendFailure(reason)}));
}

// clang-format off
void TestServerLink::onlyALoneStarAcknowledges_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("acknowledgements");
    QTest::addColumn<QStringList>("logged"); // each piece as its read line shows it

    QTest::newRow("star") << QList<QByteArray>{"*"} << 1 << QStringList{"*"};
    QTest::newRow("star with line end") << QList<QByteArray>{"*\r\n"} << 0 << QStringList{"*\\x0d\\x0a"};
    QTest::newRow("two stars in one piece") << QList<QByteArray>{"**"} << 0 << QStringList{"**"};
    QTest::newRow("two pieces") << QList<QByteArray>{"*", "*"} << 2 << QStringList{"*", "*"};
    QTest::newRow("other data") << QList<QByteArray>{"OK"} << 0 << QStringList{"OK"};
    // A piece that would forge a whole log line, clear the reader's terminal and hide a NUL.
    QTest::newRow("forged line and terminal codes")
        << QList<QByteArray>{QByteArray("x\r\n2026/12/30 - 10:00:00:000: STATUS - Sent\x1b[2J\0\x7f\\x41", 53)} << 0
        << QStringList{"x\\x0d\\x0a2026/12/30 - 10:00:00:000: STATUS - Sent\\x1b[2J\\x00\\x7f\\x41"};
}
// clang-format on

void TestServerLink::onlyALoneStarAcknowledges()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, acknowledgements);
    QFETCH(QStringList, logged);

    ConnectedLink fixture;
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;
    QSignalSpy acks(&link, &ServerLink::acknowledgementReceived);

    QStringList expected;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const int before = int(capture.log.queuedLines().size());
        peer->write(pieces.at(i));
        peer->flush();
        QTRY_VERIFY(capture.log.queuedLines().size() > before);
        expected.append(LinkPhrases::received(logged.at(i)));
    }
    QCOMPARE(capture.take(), expected);
    QCOMPARE(acks.size(), acknowledgements);
}

void TestServerLink::longPiecesAreLoggedAsHeadAndLength()
{
    ConnectedLink fixture;
    QVERIFY(fixture.connect());
    auto &[capture, link, server, peer] = fixture;

    const QByteArray exact = QByteArray(255, 'a') + '\xe9';
    const QByteArray longer = QByteArray(256, 'b') + "\r\ntail";
    QStringList messages;
    for (const QByteArray &piece : {exact, longer}) {
        peer->write(piece);
        peer->flush();
        QTRY_VERIFY(!capture.log.queuedLines().isEmpty());
        messages += capture.take();
    }
    const QString prefix = LinkPhrases::ReadHead.toString();
    QCOMPARE(messages,
             (QStringList{prefix + QString(255, u'a') + u'é',
                          prefix + QString(256, u'b') + QStringLiteral("... (262 bytes)")}));
}

void TestServerLink::floodIsReadInBoundedPiecesAndAccounted()
{
    constexpr qint64 Total = qint64(64) << 20;
    TestSupport::FloodServer flood(Total);
    QVERIFY(flood.port() != 0);
    LogCapture capture;
    ServerLink link(&capture.log);
    QSignalSpy acks(&link, &ServerLink::acknowledgementReceived);
    link.switchConnection(QStringLiteral("127.0.0.1"), flood.port(), 0, true);
    QTRY_VERIFY(link.isConnected());

    // Every byte is accounted for in the read lines, in pieces no larger than the socket's
    // receive limit, and the log holds far less than the flood: a long piece is its head and
    // its length.
    qint64 accounted = 0;
    qint64 largest = 0;
    qint64 loggedChars = 0;
    qsizetype longestLine = 0;
    const auto drain = [&] {
        const QStringList messages = capture.take();
        for (const QString &message : messages) {
            loggedChars += message.size();
            longestLine = std::max(longestLine, message.size());
        }
        accounted += accountedBytes(messages, &largest);
        return accounted >= Total;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drain(), 60000);
    QCOMPARE(accounted, Total);
    QVERIFY(largest <= ClientSocket::MaxReceiveBytes);
    QVERIFY(longestLine <= 36 + 256 + 20);
    QVERIFY2(loggedChars < Total / 16, qPrintable(QString::number(loggedChars)));

    // The link still works: the acknowledgement after the flood is seen.
    flood.release();
    QTRY_COMPARE(acks.size(), 1);
    QVERIFY(link.isConnected());
}

QTEST_GUILESS_MAIN(TestServerLink)
#include "tst_server_link.moc"
