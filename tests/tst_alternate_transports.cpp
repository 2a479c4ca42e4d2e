/*
 * Drives the TCP line client, the UDP datagram client and the two transports that take their
 * address from a ServerLink against real loopback sockets in the test's own process. A test
 * usually opens a Qt server or receiver, lets the blocking client send, and only then reads the
 * peer side and compares the exact bytes. The clients report trouble by throwing Failure, which
 * failureOf turns into text; the transports report to a log, which LogCapture hands back as
 * messages.
 */
#include "link/link_phrases.h"
#include "link/server_link.h"
#include "link/tcp_line_client.h"
#include "link/tcp_line_transport.h"
#include "link/udp_datagram_client.h"
#include "link/udp_datagram_transport.h"
#include "log_capture.h"
#include "loopback_ports.h"
#include "platform/failure.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The client blocks without an event loop; the kernel completes loopback connections before
// accept(), so the server side is taken and read only after the client call has returned.
std::unique_ptr<QTcpSocket> acceptOne(QTcpServer &server)
{
    // A connection Qt has already queued would not count as a new one, so the queue is checked
    // before waiting. After 2 seconds without a peer the result is null, which callers check
    // before reading.
    if (!server.hasPendingConnections() && !server.waitForNewConnection(2000))
        return nullptr;
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    // The server is the parent of the socket it hands out. Clearing that leaves the unique_ptr as
    // sole owner; otherwise a server destroyed first would delete the socket and the pointer would
    // delete it again.
    if (socket)
        socket->setParent(nullptr);
    return socket;
}

// Gives up after 20 waits of 100 ms, about 2 seconds, and returns what came, so a short read shows
// up in the caller's comparison. It can also return more than size, so surplus bytes that have
// arrived fail the comparison too.
QByteArray readAtLeast(QTcpSocket &socket, int size)
{
    QByteArray data = socket.readAll();
    for (int round = 0; data.size() < size && round < 20; ++round) {
        if (!socket.waitForReadyRead(100))
            continue;
        data += socket.readAll();
    }
    return data;
}

// An empty result means that the call threw no Failure. Other exception types pass through and
// fail the test by themselves.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QString();
}

} // namespace

// The class has no fields: each slot builds its own sockets and clients, so no test depends on
// what another left behind.
class TestAlternateTransports : public QObject
{
    Q_OBJECT

private slots:
    void linesShareOneConnection();
    void changedPortGivesNewConnection();
    void peerCloseIsNoticed();
    void connectFailures_data();
    void connectFailures();
    void connectTimesOut();
    void writeWithoutConnection();
    void udpSendsOneDatagramPerCommand();
    void udpFailures_data();
    void udpFailures();
    void lineTransportSendsToTheLinksServer();
    void datagramTransportSendsToTheLinksServer();
};

void TestAlternateTransports::linesShareOneConnection()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.serverPort());

    client.connectToServer();
    QVERIFY(client.isConnected());
    client.writeLine(QStringLiteral("a"));
    QVERIFY(client.isConnected());
    client.writeLine(QStringLiteral("b"));
    client.writeLine(QStringLiteral("Zürich 😀|1"));

    auto peer = acceptOne(server);
    QVERIFY(peer);
    // 18 bytes: 3 for "a", 3 for "b" and 12 for the last line, line ends included. The emoji is
    // two UTF-16 units in the QString but must become a single "?".
    QCOMPARE(readAtLeast(*peer, 18), QByteArray("a\r\nb\r\nZ?rich ?|1\r\n"));
    // All three lines came over the first connection; a second one arriving here would mean that a
    // write had reconnected.
    QVERIFY(!server.waitForNewConnection(50));
}

void TestAlternateTransports::changedPortGivesNewConnection()
{
    QTcpServer first;
    QTcpServer second;
    QVERIFY(first.listen(QHostAddress::LocalHost));
    QVERIFY(second.listen(QHostAddress::LocalHost));
    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(first.serverPort());
    client.connectToServer();
    client.writeLine(QStringLiteral("one"));

    // What the link does when it finds the port changed.
    client.disconnectFromServer();
    QVERIFY(!client.isConnected());
    client.setPort(second.serverPort());
    client.connectToServer();
    client.writeLine(QStringLiteral("two"));

    auto oldPeer = acceptOne(first);
    QVERIFY(oldPeer);
    // The line written just before the disconnect must still arrive, so closing may not discard
    // sent data.
    QCOMPARE(readAtLeast(*oldPeer, 5), QByteArray("one\r\n"));
    // QTRY_COMPARE runs the event loop, which lets the old peer's socket notice the close.
    QTRY_COMPARE(oldPeer->state(), QAbstractSocket::UnconnectedState);

    auto newPeer = acceptOne(second);
    QVERIFY(newPeer);
    QCOMPARE(readAtLeast(*newPeer, 5), QByteArray("two\r\n"));
}

void TestAlternateTransports::peerCloseIsNoticed()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.serverPort());
    client.connectToServer();

    auto peer = acceptOne(server);
    QVERIFY(peer);
    // These 11 bytes stay unread in front of the close, so the client must notice the close even
    // with data still waiting.
    peer->write("unsolicited");
    QVERIFY(peer->waitForBytesWritten(1000));
    peer->close();

    // No event loop runs here, as in a caller that sends from one handler to the next: the
    // client itself must look at its socket. Loopback delivers the close within close().
    QVERIFY(!client.isConnected());
    // Reconnecting after the drop works and the line goes over the new connection.
    client.connectToServer();
    client.writeLine(QStringLiteral("again"));
    auto next = acceptOne(server);
    QVERIFY(next);
    QCOMPARE(readAtLeast(*next, 7), QByteArray("again\r\n"));
}

// clang-format off
void TestAlternateTransports::connectFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no host") << QString() << false << "No host given";
    QTest::newRow("closed port") << "127.0.0.1" << true << "Connection refused";
    QTest::newRow("IPv6 address") << "::1" << false << "::1 is not an IPv4 address";
}
// clang-format on

void TestAlternateTransports::connectFailures()
{
    QFETCH(QString, host);
    QFETCH(bool, closedPort);
    QFETCH(QString, expected);

    // The rows without a closed port keep port 9, but their expected messages concern the host,
    // which must be rejected first.
    quint16 port = 9;
    if (closedPort) {
        port = TestSupport::closedPort();
        QVERIFY(port != 0);
    }
    TcpLineClient client;
    client.setHost(host);
    client.setPort(port);
    QCOMPARE(failureOf([&] { client.connectToServer(); }), expected);
    QVERIFY(!client.isConnected());
}

void TestAlternateTransports::connectTimesOut()
{
    // A listener with a backlog of one takes one handshake; once its queue is full the
    // kernel drops further SYNs, so the next connection hangs until the client gives up.
    QTcpServer server;
    // The backlog is handed to the system by listen(), so it has to be set before that call.
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool full = false;
    // The first connection not made within 200 ms shows that the queue is full. The vector keeps
    // all the sockets open, so the queue stays full while the client tries.
    for (int i = 0; i < 8 && !full; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        full = !fillers.back()->waitForConnected(200);
    }
    QVERIFY2(full, "listen queue never filled");

    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.serverPort());
    client.setConnectTimeoutMs(300);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(failureOf([&] { client.connectToServer(); }),
             QStringLiteral("Connection to 127.0.0.1:%1 timed out after 300 ms")
                 .arg(server.serverPort()));
    // The lower bound leaves 50 ms of slack under the 300 ms timeout and still tells a real wait
    // from an immediate refusal.
    QVERIFY(elapsed.elapsed() >= 250);
    QVERIFY(elapsed.elapsed() < 2000);
    QVERIFY(!client.isConnected());
}

void TestAlternateTransports::writeWithoutConnection()
{
    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(9);
    // Setting host and port opens nothing, and writeLine must fail rather than connect on its own.
    QCOMPARE(failureOf([&] { client.writeLine(QStringLiteral("x")); }),
             QStringLiteral("Not connected to 127.0.0.1:9"));
}

void TestAlternateTransports::udpSendsOneDatagramPerCommand()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    UdpDatagramClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(receiver.localPort());

    client.send(QStringLiteral("100|2|?"));
    client.send(QStringLiteral("Zürich €"));

    QList<QByteArray> received;
    for (int round = 0; received.size() < 2 && round < 20; ++round) {
        if (!receiver.hasPendingDatagrams() && !receiver.waitForReadyRead(100))
            continue;
        while (receiver.hasPendingDatagrams())
            received.append(receiver.receiveDatagram().data());
    }
    // Comparing a list checks the datagram boundaries as well: one entry per send, in order, with
    // no line end added.
    QCOMPARE(received, (QList<QByteArray>{"100|2|?", "Z?rich ?"}));
}

// clang-format off
void TestAlternateTransports::udpFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no host") << QString() << "No host given";
    QTest::newRow("IPv6 address") << "::1" << "::1 is not an IPv4 address";
}
// clang-format on

void TestAlternateTransports::udpFailures()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    UdpDatagramClient client;
    client.setHost(host);
    client.setPort(9);
    // There is no connect step for UDP, so a bad host must surface from send itself.
    QCOMPARE(failureOf([&] { client.send(QStringLiteral("x")); }), expected);
}

// The line transport needs the link's server address first, then sends each line on one
// connection with "?" for what ASCII lacks, and logs it as the link's own send does.
void TestAlternateTransports::lineTransportSendsToTheLinksServer()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    TcpLineTransport transport(link, &capture.log);
    transport.send(QStringLiteral("x"));
    QStringList messages = capture.take();
    QCOMPARE(messages.size(), 1);
    // The phrase built with an empty reason serves as the prefix, so the reason's wording is left
    // open.
    QVERIFY(messages[0].startsWith(LinkPhrases::lineTransportFailure(u"")));

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The transport already exists when the address is set, so it must look the address up when it
    // sends.
    link.switchConnectionAs({}, QStringLiteral("127.0.0.1"), server.serverPort(), 0, false);
    transport.send(QStringLiteral("one"));
    transport.send(QStringLiteral("twö"));
    auto peer = acceptOne(server);
    QVERIFY(peer);
    QCOMPARE(readAtLeast(*peer, 10), QByteArray("one\r\ntw?\r\n"));
    QVERIFY(!server.hasPendingConnections());
    const QString port = QString::number(server.serverPort());
    // The log keeps the "ö" that went out as "?", so it shows the text as given and not the bytes
    // sent.
    QCOMPARE(capture.take(), (QStringList{LinkPhrases::commandSent(u"127.0.0.1", port, u"one"),
                                          LinkPhrases::commandSent(u"127.0.0.1", port, u"twö")}));
}

void TestAlternateTransports::datagramTransportSendsToTheLinksServer()
{
    LogCapture capture;
    ServerLink link(&capture.log);
    UdpDatagramTransport transport(link, &capture.log);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    link.switchConnectionAs({}, QStringLiteral("127.0.0.1"), receiver.localPort(), 0, false);
    transport.send(QStringLiteral("dätagram"));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.receiveDatagram().data(), QByteArray("d?tagram"));
    // One message for one send, again with the original "ä" although the datagram carried "?".
    QCOMPARE(capture.take(), QStringList{LinkPhrases::datagramSent(u"dätagram")});
}

// A QCoreApplication is enough for sockets and the QTRY macros, so the test needs no display.
QTEST_GUILESS_MAIN(TestAlternateTransports)
#include "tst_alternate_transports.moc"
