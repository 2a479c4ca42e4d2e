/*
 * Keeps one client connection to the server: opens and closes it on request, sends commands, logs
 * what arrives and reopens a lost link. connectTo() stores the target and the wanted state, and
 * socket events, the watchdog and sendToServer() then act on them. A send on a closed link opens
 * it and runs a nested event loop until the connect or the wait timer clears m_waitingForSocket.
 * Received data resets the watchdog's count, and reading pauses while the event log is behind or
 * for a rest after a long piece, with m_readingPaused marking that a resume is owed.
 */
#include "server_link.h"

#include "eventlog/event_log.h"
#include "link/link_phrases.h"
#include "link/logged_data.h"
#include "platform/code_page.h"
#include "platform/error_reporter.h"
#include "platform/failure.h"

#include <QCoreApplication>

#include <utility>

namespace {

// A server that has taken nothing for less than this is not called stalled, however close
// together two sends come.
constexpr qint64 MinStallMs = 1000;

} // namespace

ServerLink::ServerLink(EventLog *eventLog, QObject *parent, WatchdogTimings watchdog,
                       ErrorReporter *errors)
    : QObject(parent), m_eventLog(eventLog), m_watchLookTicks(watchdog.lookTicks),
      m_errors(ErrorReporter::orStandardError(errors)), m_watchdog(watchdog.intervalMs, this),
      m_waitForSocketTimer(WaitForSocketMs, this)
{
    m_watchdog.setObjectName(QStringLiteral("tmr_TD_TCP_Client_01_WATCH"));
    m_waitForSocketTimer.setObjectName(QStringLiteral("tmr_TD_WAIT_FOR_SOCKET"));
    m_socket.setAddress(QStringLiteral("127.0.0.1"));
    m_socket.setPort(9090);

    connect(&m_socket, &ClientSocket::connected, this, &ServerLink::onSocketConnected);
    connect(&m_socket, &ClientSocket::disconnected, this, &ServerLink::onSocketDisconnected);
    connect(&m_socket, &ClientSocket::errorOccurred, this, &ServerLink::onSocketError);
    connect(&m_socket, &ClientSocket::readyRead, this, &ServerLink::onSocketReadable);
    connect(&m_watchdog, &IntervalTimer::timeout, this, &ServerLink::onWatchdogTick);
    connect(&m_waitForSocketTimer, &IntervalTimer::timeout, this,
            &ServerLink::onWaitForSocketTimeout);
    if (m_eventLog) {
        // During a rest the exchange is not reached, so the flag stays set and the rest's own
        // timeout does the resuming.
        connect(m_eventLog, &EventLog::backlogCleared, this, [this] {
            if (!m_longPieceRest.isActive() && std::exchange(m_readingPaused, false))
                m_socket.resumeReading();
        });
    }
    m_longPieceRest.setSingleShot(true);
    m_longPieceRest.setInterval(LongPieceRestMs);
    connect(&m_longPieceRest, &QTimer::timeout, this, [this] {
        if (m_eventLog && m_eventLog->backlogged())
            return; // backlogCleared() resumes
        if (std::exchange(m_readingPaused, false))
            m_socket.resumeReading();
    });
}

ServerLink::~ServerLink()
{
    // Closing at exit is silent: no disconnect event, nothing logged.
    m_socket.disconnect(this);
}

void ServerLink::log(const QString &text)
{
    if (m_eventLog)
        m_eventLog->addEvent(text);
}

bool ServerLink::switchConnection(const QString &address, int port, int instance, bool switchOn)
{
    return connectTo(OwnIdentity{QString(), QStringLiteral("DI_TEST")}, address, port, instance,
                     switchOn, QStringLiteral("sub_TD_Connect_to_BREVANTO_DI_SERVER"));
}

bool ServerLink::switchConnectionAs(const OwnIdentity &identity, const QString &address, int port,
                                    int instance, bool switchOn)
{
    return connectTo(identity, address, port, instance, switchOn,
                     QStringLiteral("sub_TD_Connect_to_Server"));
}

// Returns whether the socket is active afterwards. An active link to the same address and port is
// left as it is; a changed target means close, set, open, in that order.
bool ServerLink::connectTo(const OwnIdentity &identity, const QString &address, int port,
                           int instance, bool switchOn, const QString &operation)
{
    m_ownIdentity = identity;
    m_serverAddress = address;
    m_serverPort = port;
    m_instance = instance;
    m_switchOn = switchOn;

    bool result = false;
    try {
        ClientSocket &socket = m_socket;
        if (!switchOn) {
            socket.close();
        } else if (!socket.isActive()) {
            socket.setAddress(address);
            socket.setPort(port);
            socket.open();
        } else if (address != socket.address() || port != socket.port()) {
            socket.close();
            socket.setAddress(address);
            socket.setPort(port);
            socket.open();
        }
        if (socket.isActive()) {
            result = true;
            log(LinkPhrases::clientConnected(operation, address, QString::number(port)));
        }
        // A Failure above jumps past this line, so the watchdog then keeps the state it had.
        m_watchdog.setEnabled(m_switchOn);
    } catch (const Failure &failure) {
        log(LinkPhrases::operationFailed(operation, failure.message()));
        return false;
    }
    return result;
}

void ServerLink::onSocketConnected()
{
    m_connected = true;
    // Ends the nested loop in sendToServer() when a send opened this connection.
    m_waitingForSocket = false;
    Q_EMIT connectionChanged(true);
    // Set by the watchdog before it reconnects; taking it here words only that one connect as a
    // recovery.
    if (std::exchange(m_watchRecovering, false))
        log(LinkPhrases::connectedAfterFailure(m_serverAddress));
    else
        log(LinkPhrases::connected(m_serverAddress));
}

void ServerLink::onSocketDisconnected()
{
    m_connected = false;
    Q_EMIT connectionChanged(false);
    log(LinkPhrases::disconnected(m_serverAddress));
}

// With the switch on, a refused or aborted connection is closed so that the watchdog finds it
// inactive and opens it again; other errors leave the socket alone. With it off, an active socket
// is closed and the watchdog stops.
void ServerLink::onSocketError(SocketError code)
{
    log(LinkPhrases::linkError(m_serverAddress));
    if (m_switchOn) {
        if (code == SocketError::ConnectionRefused || code == SocketError::ConnectionAborted)
            m_socket.close();
    } else if (m_socket.isActive()) {
        m_socket.close();
        m_watchdog.setEnabled(false);
    }
}

void ServerLink::onWatchdogTick()
{
    if (!m_switchOn)
        return;
    // With m_watchLookTicks at 5, four ticks return here and the fifth looks at the socket. Data
    // received in between starts the count again.
    if (++m_watchCount < m_watchLookTicks)
        return;
    m_watchCount = 0;
    m_watchdog.setEnabled(false);
    // The watchdog catches nothing of its own: a restart that fails at once (an address that is
    // not one) reaches the general error report and leaves the watchdog disabled.
    try {
        if (!m_socket.isActive()) {
            m_watchRecovering = true;
            reconnect();
        }
    } catch (const Failure &failure) {
        m_errors->reportGeneralError(failure.message());
        return;
    }
    m_watchdog.setEnabled(true);
}

void ServerLink::reconnect()
{
    m_socket.close();
    m_socket.open();
}

void ServerLink::sendToServer(const QString &command)
{
    ClientSocket &socket = m_socket;
    try {
        if (!socket.isActive()) {
            m_waitingForSocket = true;
            // Off and on again gives this wait the full time, even if an earlier countdown is
            // still running.
            m_waitForSocketTimer.setEnabled(false);
            m_waitForSocketTimer.setEnabled(true);
            socket.open();
            // Bounded by the wait timer; the GUI keeps running meanwhile (see the class comment).
            while (m_waitingForSocket)
                QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                QEventLoop::WaitForMoreEvents);
        }
        // Read after the wait, since events handled in it may have changed the target.
        const QString ip = socket.address();
        const QString port = QString::number(socket.port());
        if (!socket.isActive()) {
            log(LinkPhrases::commandNotSent(ip, port, LoggedData::ofCommand(command)));
            Q_EMIT commandNotSent(command);
            return;
        }
        // Before the write, so that it judges only bytes left from earlier sends.
        noticeStalledServer();
        // Encoded once; the socket holds these bytes until the system has taken them all.
        const QByteArray bytes = Windows1252::encodeForWire(command);
        const QString logged = LoggedData::headAndLength(command, bytes.size());
        if (socket.sendBytes(bytes) == ClientSocket::SendResult::Full) {
            log(LinkPhrases::commandNotRead(ip, port, logged));
            Q_EMIT commandNotSent(command);
            return;
        }
        log(LinkPhrases::commandSent(ip, port, logged));
        Q_EMIT commandSent(command);
    } catch (const Failure &failure) {
        m_errors->showErrorBox(LinkPhrases::sendFailureBox(failure.message()));
        log(LinkPhrases::sendFailure(failure.message()));
        Q_EMIT commandNotSent(command);
    }
}

void ServerLink::noticeStalledServer()
{
    // Stalled: bytes wait that the system has taken nothing of since before the previous send.
    const qint64 waitedMs = m_socket.msSinceWriteProgress();
    // Sends 3000 ms apart with no progress for 4500 ms count as a stall, reported as 4 s. With 800
    // ms without progress and sends 200 ms apart it is not one, as MinStallMs is not reached. The
    // first send has nothing to compare with.
    const bool stalled =
        waitedMs >= MinStallMs && m_sinceLastSend.isValid() && waitedMs > m_sinceLastSend.elapsed();
    // Restarted only after the comparison, which needs the time since the previous send.
    m_sinceLastSend.start();
    if (!stalled) {
        m_stallNoticed = false;
        return;
    }
    // One notice per stall; a send that finds no stall clears the flag above and allows the next.
    if (std::exchange(m_stallNoticed, true))
        return;
    const qint64 seconds = waitedMs / 1000;
    const QString text = LinkPhrases::stoppedReading(QString::number(seconds));
    Q_EMIT serverStoppedReading(seconds, text);
    log(text);
}

void ServerLink::onWaitForSocketTimeout()
{
    m_waitForSocketTimer.setEnabled(false);
    m_waitingForSocket = false;
}

void ServerLink::onSocketReadable()
{
    // While the event log is over its bound the bytes stay with the system, which holds the
    // server back; backlogCleared() brings this handler back for them.
    if (m_longPieceRest.isActive() || (m_eventLog && m_eventLog->backlogged())) {
        m_readingPaused = true;
        return;
    }
    const QByteArray bytes = m_socket.receiveBytes();
    m_watchCount = 0;
    log(LinkPhrases::received(LoggedData::ofReceived(bytes)));
    // A piece of 257 bytes or more starts a rest. The flag is set here as well, so the rest's end
    // resumes reading even if nothing more was signalled meanwhile.
    if (bytes.size() > LoggedData::HeadBytes) {
        m_readingPaused = true;
        m_longPieceRest.start();
    }
    // The piece must be this one byte: "**" or "*" with a line end is logged but acknowledges
    // nothing.
    if (bytes.size() == 1 && bytes.front() == '*')
        Q_EMIT acknowledgementReceived(QStringLiteral("*"));
}
