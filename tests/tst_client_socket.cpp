/*
 * Runs a ClientSocket against real servers on the loopback interface and checks which events it
 * reports, in which order, and which bytes get through. init() gives every test a fresh listening
 * server, a socket aimed at it and a recorder that logs the socket's signals as text; many tests
 * then call connectToServer() to get the server's end and act on both sides. Events due inside a
 * call are compared straight after it; later ones are awaited through the event loop, often with a
 * short extra wait that would catch surplus events.
 */
#include "loopback_ports.h"
#include "platform/client_socket.h"
#include "platform/failure.h"
#include "platform/wine_detection.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {

using TestSupport::closedPort;

// Every event of one ClientSocket, in order, e.g. "connected", "error 10061".
class EventRecorder : public QObject
{
public:
    // Qt calls slots in the order they were connected. init() makes the recorder before a test
    // adds its own handlers, so an event is logged before such a handler can react to it and cause
    // the next one.
    explicit EventRecorder(ClientSocket *socket)
    {
        connect(socket, &ClientSocket::connected, this, [this] { events << "connected"; });
        connect(socket, &ClientSocket::disconnected, this, [this] { events << "disconnected"; });
        connect(socket, &ClientSocket::readyRead, this, [this] { events << "readyRead"; });
        connect(socket, &ClientSocket::errorOccurred, this,
                [this](SocketError code) { events << QStringLiteral("error %1").arg(int(code)); });
    }
    QStringList events;
};

// Resets the connection from the server's end: bytes left unread in the system's buffer turn
// the close into a reset. The small read buffer keeps Qt from draining them.
bool resetFromServer(ClientSocket *client, QTcpSocket *peer)
{
    peer->setReadBufferSize(1);
    if (client->sendBytes("unread") != ClientSocket::SendResult::Taken)
        return false;
    // Once Qt has read its one byte, the rest of "unread" has reached the server's system buffer,
    // which is what makes the close a reset.
    if (!QTest::qWaitFor([peer] { return peer->bytesAvailable() > 0; }, 5000))
        return false;
    peer->abort();
    return true;
}

// Resets the connection from the server's end the usual way: a close with SO_LINGER 0.
void resetWithLingerZero(QTcpSocket *peer)
{
    // The option belongs to the descriptor, so it has to be set while the socket is still open.
    RawSocket::resetOnClose(peer->socketDescriptor());
    peer->close();
}

} // namespace

class TestClientSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void connectsLater();
    void refusedAttemptReportsOnlyTheError();
    void openDuringAttempt_data();
    void openDuringAttempt();
    void closeDuringAttemptIsSilent();
    void peerCloseOrReset_data();
    void peerCloseOrReset();
    void closeReportsBeforeReturning();
    void closeLingersFiveSeconds();
    void emptyAddressReportsInsideOpen();
    void invalidTargetThrows_data();
    void invalidTargetThrows();
    void sendsBytesExactly();
    void receivesServerBytes();
    void readerThatStopsHoldsTheServerBack();
    void unsentBytesAreBounded();
    void longWriteArrivesWhole();
    void failedSendClosesAfterTheErrorHandler_data();
    void failedSendClosesAfterTheErrorHandler();
    void destructorEmitsNothing();

private:
    // Opens m_socket to m_server and returns the server's end.
    QTcpSocket *connectToServer();

    // Declared and built in the order server, socket, recorder; the recorder is wired to this one
    // socket, so replacing m_socket within a test would leave the log silent.
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<ClientSocket> m_socket;
    std::unique_ptr<EventRecorder> m_recorder;
};

void TestClientSocket::init()
{
    m_server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the socket is
    // given the real number below.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_socket = std::make_unique<ClientSocket>();
    m_socket->setAddress(QStringLiteral("127.0.0.1"));
    m_socket->setPort(m_server->serverPort());
    m_recorder = std::make_unique<EventRecorder>(m_socket.get());
}

void TestClientSocket::cleanup()
{
    // Taken down in reverse order of creation; the recorder goes first, so nothing is logged while
    // the socket is being destroyed.
    m_recorder.reset();
    m_socket.reset();
    m_server.reset();
}

// Returns nullptr if either side takes longer than 5 s, so callers check the result. They also put
// it in a unique_ptr: Qt makes the socket a child of m_server, and it must be deleted before
// cleanup() deletes the server.
QTcpSocket *TestClientSocket::connectToServer()
{
    m_socket->open();
    if (!QTest::qWaitFor([this] { return m_socket->isActive(); }, 5000))
        return nullptr;
    // The event loop that ran during the wait above may have accepted the connection already;
    // waiting for a new one would then time out.
    if (!m_server->hasPendingConnections() && !m_server->waitForNewConnection(5000))
        return nullptr;
    return m_server->nextPendingConnection();
}

void TestClientSocket::connectsLater()
{
    QVERIFY(!m_socket->isActive());
    m_socket->open();
    // No event loop has run since open(), so the attempt can be neither finished nor reported yet.
    QVERIFY(!m_socket->isActive());
    QVERIFY(m_socket->isConnecting());
    QVERIFY(m_recorder->events.isEmpty());

    QTRY_COMPARE(m_recorder->events, QStringList{"connected"});
    QVERIFY(m_socket->isActive());
    QVERIFY(!m_socket->isConnecting());

    m_socket->open(); // already active: nothing happens
    QTest::qWait(50);
    QCOMPARE(m_recorder->events, QStringList{"connected"});
    QVERIFY(m_server->hasPendingConnections());
    // Taking the one pending connection and finding no other proves that the second open() did not
    // connect again.
    delete m_server->nextPendingConnection();
    QVERIFY(!m_server->hasPendingConnections());
}

void TestClientSocket::refusedAttemptReportsOnlyTheError()
{
    // A port on which nothing listens, or 0 if none could be found.
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    m_socket->setPort(port);
    m_socket->open();
    QVERIFY(m_recorder->events.isEmpty());

    // 10061 is the Windows Sockets code for a refused connection. No "disconnected" follows,
    // because this attempt never reported "connected".
    QTRY_COMPARE(m_recorder->events, QStringList{"error 10061"});
    QVERIFY(!m_socket->isActive());
    QVERIFY(!m_socket->isConnecting());
    QTest::qWait(100);
    QCOMPARE(m_recorder->events, QStringList{"error 10061"});
}

// clang-format off
void TestClientSocket::openDuringAttempt_data()
{
    QTest::addColumn<bool>("otherPort");
    QTest::newRow("same target keeps the attempt") << false;
    QTest::newRow("other port starts a new attempt") << true;
}
// clang-format on

void TestClientSocket::openDuringAttempt()
{
    QFETCH(bool, otherPort);
    QTcpServer second;
    QVERIFY(second.listen(QHostAddress::LocalHost, 0));

    m_socket->open();
    // Changing the port does not by itself touch the running attempt; the second open() is what
    // has to notice the new target.
    if (otherPort)
        m_socket->setPort(second.serverPort());
    m_socket->open();
    QVERIFY(m_socket->isConnecting());

    QTRY_COMPARE(m_recorder->events, QStringList{"connected"});
    QTest::qWait(100);
    QCOMPARE(m_recorder->events, QStringList{"connected"});
    QTcpServer &reached = otherPort ? second : *m_server;
    QVERIFY(reached.hasPendingConnections());
    // The live connection is the one to the target last set.
    std::unique_ptr<QTcpSocket> peer(reached.nextPendingConnection());
    // Closing the client must end exactly this accepted connection. A pending connection alone
    // would not prove it, since an abandoned attempt may also have been accepted.
    QSignalSpy peerGone(peer.get(), &QTcpSocket::disconnected);
    m_socket->close();
    QTRY_COMPARE(peerGone.count(), 1);
}

void TestClientSocket::closeDuringAttemptIsSilent()
{
    m_socket->open();
    QVERIFY(m_socket->isConnecting());
    m_socket->close();
    QVERIFY(!m_socket->isConnecting());
    QVERIFY(!m_socket->isActive());
    // On loopback the attempt would have succeeded well within this time, so a late "connected"
    // would show up here.
    QTest::qWait(200);
    QVERIFY(m_recorder->events.isEmpty());
    QVERIFY(!m_socket->isActive());
}

// clang-format off
void TestClientSocket::peerCloseOrReset_data()
{
    // The enum is local to this function and travels as int. The test compares with 0, 1 and 2, so
    // the order of the names matters.
    enum Ending { Close, LingerZero, UnreadBytes };
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<int>("ending");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("orderly close") << QByteArray() << int(Close) << QStringList{"connected", "disconnected"};
    QTest::newRow("data then close") << QByteArray("bye") << int(Close) << QStringList{"connected", "readyRead", "disconnected"};
    // A reset is told apart from a close: the error event with 10054 comes first.
    QTest::newRow("reset by linger 0") << QByteArray() << int(LingerZero) << QStringList{"connected", "error 10054", "disconnected"};
    QTest::newRow("data then reset") << QByteArray("bye") << int(LingerZero) << QStringList{"connected", "readyRead", "error 10054", "disconnected"};
    QTest::newRow("reset by unread bytes") << QByteArray() << int(UnreadBytes) << QStringList{"connected", "error 10054", "disconnected"};
}
// clang-format on

void TestClientSocket::peerCloseOrReset()
{
    QFETCH(QByteArray, lastWords);
    QFETCH(int, ending);
    QFETCH(QStringList, events);
    if (ending != 0 && runsUnderWine()) // a reset
        QSKIP(RawSocket::WineSeesResetAsClose);

    QByteArray received;
    // Connected before the connection is opened, so no readyRead can be missed; taking the bytes
    // here also keeps them from being left unread on the client.
    connect(m_socket.get(), &ClientSocket::readyRead, this,
            [&] { received += m_socket->receiveBytes(); });
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    if (!lastWords.isEmpty()) {
        peer->write(lastWords);
        QVERIFY(peer->waitForBytesWritten(5000));
        // The last words must be read before the connection ends, because a reset may discard what
        // the receiver has not read yet. This also fixes "readyRead" ahead of the error event.
        QTRY_COMPARE(received, lastWords);
    }
    if (ending == 1)
        resetWithLingerZero(peer.get());
    else if (ending == 2)
        QVERIFY(resetFromServer(m_socket.get(), peer.get()));
    else
        peer->disconnectFromHost();

    QTRY_VERIFY(m_recorder->events.contains("disconnected"));
    QTest::qWait(50);
    QCOMPARE(m_recorder->events, events);
    QCOMPARE(received, lastWords);
    QVERIFY(!m_socket->isActive());
    QCOMPARE(m_socket->sendBytes("late"), ClientSocket::SendResult::NotActive);
}

void TestClientSocket::closeReportsBeforeReturning()
{
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    QCOMPARE(m_socket->sendBytes("last"), ClientSocket::SendResult::Taken);
    m_socket->close();
    // No event loop runs between close() and this line, so "disconnected" must have been emitted
    // from inside close().
    QCOMPARE(m_recorder->events, (QStringList{"connected", "disconnected"}));
    QVERIFY(!m_socket->isActive());

    // The close is graceful: the bytes sent just before it still arrive.
    QSignalSpy peerGone(peer.get(), &QTcpSocket::disconnected);
    // The peer sees the end only after the data that came before it, so everything sent can be
    // read from its buffer now.
    QTRY_COMPARE(peerGone.count(), 1);
    QCOMPARE(peer->readAll(), QByteArray("last"));

    m_socket->close(); // idle: nothing
    QTest::qWait(50);
    QCOMPARE(m_recorder->events, (QStringList{"connected", "disconnected"}));
}

// A graceful close with bytes the peer has not taken yet gives them 5 s, then lets go.
void TestClientSocket::closeLingersFiveSeconds()
{
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    // More than loopback buffers hold while the peer reads nothing.
    QCOMPARE(m_socket->sendBytes(QByteArray(16 << 20, 'x')), ClientSocket::SendResult::Taken);
    m_socket->close();
    // The timer is looked up by its object name among the socket's children, so renaming it breaks
    // this test. Checking its settings saves waiting out the 5 s.
    auto *linger = m_socket->findChild<QTimer *>(QStringLiteral("linger"));
    QVERIFY(linger);
    QVERIFY(linger->isActive());
    QVERIFY(linger->isSingleShot());
    QCOMPARE(linger->interval(), 5000);
    // Ends the connection from the other side, so that the unread megabytes need not be
    // transferred.
    peer->abort();
}

void TestClientSocket::emptyAddressReportsInsideOpen()
{
    m_socket->setAddress(QString());
    m_socket->open();
    // Both events are there without an event loop having run, and "disconnected" comes although
    // there was no connection. 10049 is the Windows Sockets code for an address that is not
    // available.
    QCOMPARE(m_recorder->events, (QStringList{"error 10049", "disconnected"}));
    QVERIFY(!m_socket->isActive());
    QVERIFY(!m_socket->isConnecting());
}

// clang-format off
void TestClientSocket::invalidTargetThrows_data()
{
    // The message repeats the address unchanged: the "blank around" row expects two blanks after
    // the colon, one from the message and one from the address.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");
    QTest::newRow("host name") << "localhost" << 9090 << "Invalid address: localhost";
    QTest::newRow("three parts") << "127.0.1" << 9090 << "Invalid address: 127.0.1";
    QTest::newRow("five parts") << "1.2.3.4.5" << 9090 << "Invalid address: 1.2.3.4.5";
    QTest::newRow("empty part") << "127..0.1" << 9090 << "Invalid address: 127..0.1";
    QTest::newRow("part over 255") << "127.0.0.256" << 9090 << "Invalid address: 127.0.0.256";
    QTest::newRow("blank around") << " 127.0.0.1" << 9090 << "Invalid address:  127.0.0.1";
    QTest::newRow("sign") << "127.0.0.+1" << 9090 << "Invalid address: 127.0.0.+1";
    QTest::newRow("port zero") << "127.0.0.1" << 0 << "Invalid port: 0";
    // One above the highest port, 65535. Cut to 16 bits it would become 0 and give the message of
    // the row above.
    QTest::newRow("port too high") << "127.0.0.1" << 65536 << "Invalid port: 65536";
}
// clang-format on

void TestClientSocket::invalidTargetThrows()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, message);

    // The setters stand outside the try block, so a bad target has to be accepted here and
    // rejected by open().
    m_socket->setAddress(address);
    m_socket->setPort(port);
    QString thrown;
    try {
        m_socket->open();
    } catch (const Failure &failure) {
        thrown = failure.message();
    }
    QCOMPARE(thrown, message);
    // The exception does not replace the event: "disconnected" is reported exactly once for the
    // failed open().
    QCOMPARE(m_recorder->events, QStringList{"disconnected"});
    QVERIFY(!m_socket->isConnecting());
    QTest::qWait(50);
    QCOMPARE(m_recorder->events, QStringList{"disconnected"});
}

void TestClientSocket::sendsBytesExactly()
{
    // Bytes offered before the connection exists are refused, not queued: "early" is missing from
    // what the peer is expected to get.
    QCOMPARE(m_socket->sendBytes("early"), ClientSocket::SendResult::NotActive);
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);

    // The byte 0xE9 lies outside ASCII and must arrive unchanged, without any text conversion. The
    // escape ends at the "l", which is no hex digit.
    const QByteArray line("7,1,\xe9lection");
    QCOMPARE(m_socket->sendBytes(line), ClientSocket::SendResult::Taken);
    // An empty write counts as taken and adds nothing to the stream.
    QCOMPARE(m_socket->sendBytes(QByteArray()), ClientSocket::SendResult::Taken);
    QCOMPARE(m_socket->sendBytes("200"), ClientSocket::SendResult::Taken);

    const QByteArray expected = line + "200";
    QByteArray received;
    // TCP keeps no message borders, so the pieces are gathered until the total length is reached;
    // the wait after it would show surplus bytes.
    QTRY_VERIFY((received += peer->readAll()).size() >= expected.size());
    QTest::qWait(50);
    received += peer->readAll();
    QCOMPARE(received, expected);
}

void TestClientSocket::receivesServerBytes()
{
    QByteArray received;
    connect(m_socket.get(), &ClientSocket::readyRead, this,
            [&] { received += m_socket->receiveBytes(); });
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);

    peer->write("*");
    QTRY_COMPARE(received, QByteArray("*"));
    // The handler has already taken the byte; with nothing left the call returns an empty array.
    QVERIFY(m_socket->receiveBytes().isEmpty());
}

void TestClientSocket::readerThatStopsHoldsTheServerBack()
{
    // 256 MiB, far more than the system's buffers hold, so the server can finish only if the
    // client keeps reading.
    constexpr qint64 Total = qint64(256) << 20;
    TestSupport::FloodServer flood(Total, QByteArray());
    QVERIFY(flood.port() != 0);
    m_socket->setPort(flood.port());

    bool reading = true;
    qint64 received = 0;
    qint64 largest = 0;
    connect(m_socket.get(), &ClientSocket::readyRead, this, [&] {
        // Leaving without receiveBytes() is what stops the reading: the signal was delivered, but
        // the bytes stay where they are.
        if (!reading)
            return;
        const qint64 size = m_socket->receiveBytes().size();
        received += size;
        largest = std::max(largest, size);
    });
    m_socket->open();
    // The first 8 MiB prove that the flood is flowing before the reader stops.
    QTRY_VERIFY_WITH_TIMEOUT(received >= (qint64(8) << 20), 10000);

    // Unread bytes stay with the system, whose buffers then hold the flood back: the server
    // gets rid of at most a few MB more, not the rest of the 256 MB.
    reading = false;
    QTest::qWait(500);
    QVERIFY2(flood.sent() - received < (qint64(32) << 20),
             qPrintable(QStringLiteral("%1 bytes sent ahead").arg(flood.sent() - received)));

    reading = true;
    // The flag is set before this call, because a readyRead that comes while it is false would be
    // passed over.
    m_socket->resumeReading();
    QTRY_VERIFY_WITH_TIMEOUT(received == Total, 60000);
    QVERIFY(largest <= ClientSocket::MaxReceiveBytes);
    QVERIFY(m_socket->isActive());
    QCOMPARE(m_recorder->events.first(), QStringLiteral("connected"));
    QVERIFY(!m_recorder->events.contains("disconnected"));
}

// A server that stops reading: the socket takes writes until MaxUnsentBytes wait, then refuses
// them whole; what it took arrives intact and in order once the server reads again.
void TestClientSocket::unsentBytesAreBounded()
{
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    peer->setReadBufferSize(1); // its event loop takes one byte from the system, then stops

    QByteArray taken;
    int refused = 0;
    for (int i = 0; i < 400 && refused < 3; ++i) {
        // Pieces of 100,000 bytes, at most 40 MB in all. The letter changes from piece to piece,
        // so a lost or swapped piece shows in the final comparison.
        const QByteArray piece(qsizetype(100) * 1000, char('a' + i % 26));
        const ClientSocket::SendResult result = m_socket->sendBytes(piece);
        // A refused piece is left out of the expected data, so even a part of it reaching the peer
        // would make the comparison fail.
        if (result == ClientSocket::SendResult::Full)
            ++refused;
        else
            taken += piece;
        QVERIFY(m_socket->unsentBytes() <= ClientSocket::MaxUnsentBytes);
        QTest::qWait(2); // lets Qt hand its buffered piece to the system
    }
    QCOMPARE(refused, 3);
    // A piece is refused when its 100,000 bytes no longer fit, so more than the bound less one
    // piece must be waiting.
    QVERIFY(m_socket->unsentBytes() > ClientSocket::MaxUnsentBytes - qint64(100) * 1000);
    QVERIFY(m_socket->msSinceWriteProgress() >= 0);

    // 0 lifts Qt's read limit, so the peer takes bytes from the system again and the waiting
    // writes can drain.
    peer->setReadBufferSize(0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= taken.size(), 20000);
    QCOMPARE(received.size(), taken.size());
    QVERIFY(received == taken);
    QTRY_COMPARE(m_socket->unsentBytes(), qint64(0));
    // -1 stands for nothing waiting; while bytes wait, the value is 0 or more, as checked above.
    QCOMPARE(m_socket->msSinceWriteProgress(), qint64(-1));
    QVERIFY(m_socket->isActive());
}

// One write far over the bound is taken whole by a socket with nothing waiting and arrives
// whole, piece after piece.
void TestClientSocket::longWriteArrivesWhole()
{
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    QByteArray line(4 * ClientSocket::MaxUnsentBytes + 12345, Qt::Uninitialized);
    // The pattern runs from "0" to "l" and repeats every 61 bytes: index 1 gives "7", index 9
    // gives 63 % 61 = 2, so "2". As 61 shares no factor with power-of-two block sizes, a dropped
    // or swapped block breaks the pattern.
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = char('0' + (i * 7) % 61);
    QCOMPARE(m_socket->sendBytes(line), ClientSocket::SendResult::Taken);
    // The exception for long writes holds just for a socket with nothing waiting; now even three
    // bytes are refused whole.
    QCOMPARE(m_socket->sendBytes("200"), ClientSocket::SendResult::Full);

    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= line.size(), 20000);
    QVERIFY(received == line);
    // The backlog has to be gone on the client's side too before the next write is sure to be
    // taken.
    QTRY_COMPARE(m_socket->unsentBytes(), qint64(0));
    QCOMPARE(m_socket->sendBytes("200"), ClientSocket::SendResult::Taken);
    QTRY_VERIFY((received += peer->readAll()).size() >= line.size() + 3);
    QVERIFY(received.endsWith("200"));
}

// clang-format off
void TestClientSocket::failedSendClosesAfterTheErrorHandler_data()
{
    QTest::addColumn<bool>("handlerCloses");
    QTest::newRow("socket closes itself") << false;
    QTest::newRow("handler closes") << true;
}
// clang-format on

void TestClientSocket::failedSendClosesAfterTheErrorHandler()
{
    QFETCH(bool, handlerCloses);

    // This handler runs after the recorder's, so the error is logged before a close() made here
    // adds "disconnected".
    connect(m_socket.get(), &ClientSocket::errorOccurred, this, [&](SocketError) {
        if (handlerCloses)
            m_socket->close();
    });
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    // Before the event loop sees the reset, the next write fails.
    QVERIFY(resetFromServer(m_socket.get(), peer.get()));
    m_socket->sendBytes("lost");
    // The events are compared with no event loop in between, so the failing sendBytes() must have
    // emitted both. 10053 is the Windows Sockets code for an aborted connection. Whoever closes,
    // "disconnected" comes once.
    QCOMPARE(m_recorder->events, (QStringList{"connected", "error 10053", "disconnected"}));
    QVERIFY(!m_socket->isActive());
    QTest::qWait(50);
    QCOMPARE(m_recorder->events, (QStringList{"connected", "error 10053", "disconnected"}));
}

void TestClientSocket::destructorEmitsNothing()
{
    std::unique_ptr<QTcpSocket> peer(connectToServer());
    QVERIFY(peer);
    QSignalSpy peerGone(peer.get(), &QTcpSocket::disconnected);
    // Just the socket is destroyed; the recorder stays alive to log anything the destructor might
    // emit, while the peer must still see the connection end.
    m_socket.reset();
    QTRY_COMPARE(peerGone.count(), 1);
    QCOMPARE(m_recorder->events, QStringList{"connected"});
}

// Provides a QCoreApplication without a GUI, whose event loop the sockets, timers and waits above
// depend on.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_client_socket.moc"
