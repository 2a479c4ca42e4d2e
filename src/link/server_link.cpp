#include "server_link.h"

#include "eventlog/event_log.h"
#include "platform/code_page.h"
#include "platform/error_reporter.h"
#include "platform/escaped_text.h"
#include "platform/failure.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Windows Sockets codes on which the link gives up a connection.
constexpr int ConnectionRefused = 10061;
constexpr int ConnectionAborted = 10053;

// A received piece longer than this is logged as its head and its length: the server's data is
// untrusted, and a flood must not turn into a flood of log text.
constexpr qsizetype LoggedPieceChars = 256;

QString pieceForLog(const QByteArray &bytes)
{
    if (bytes.size() <= LoggedPieceChars)
        return Windows1252::decode(bytes);
    return Windows1252::decode(bytes.left(LoggedPieceChars)) +
           QStringLiteral("... (%1 bytes)").arg(bytes.size());
}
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

bool ServerLink::connectToDiServer(const QString &address, int port, int instance, bool switchOn)
{
    return connectTo(address, QString(), QStringLiteral("DI_TEST"), port, instance, switchOn,
                     QStringLiteral("sub_TD_Connect_to_BREVANTO_DI_SERVER"));
}

bool ServerLink::connectToServer(const QString &address, const QString &ownAddress,
                                 const QString &ownName, int port, int instance, bool switchOn)
{
    return connectTo(address, ownAddress, ownName, port, instance, switchOn,
                     QStringLiteral("sub_TD_Connect_to_Server"));
}

bool ServerLink::connectTo(const QString &address, const QString &ownAddress,
                           const QString &ownName, int port, int instance, bool switchOn,
                           const QString &operation)
{
    m_ownAddress = ownAddress;
    m_ownName = ownName;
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
            log(QStringLiteral("STATUS: ") + operation +
                QStringLiteral(" = Client Connected to: ") + address + QStringLiteral("; ") +
                QString::number(port));
        }
        m_watchdog.setEnabled(m_switchOn);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - ") + operation + QStringLiteral(": ") + failure.message());
        return false;
    }
    return result;
}

void ServerLink::onSocketConnected()
{
    m_connected = true;
    m_waitingForSocket = false;
    Q_EMIT connectionChanged(true);
    const QString prefix =
        QStringLiteral("STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: ");
    if (std::exchange(m_watchRecovering, false))
        log(prefix + m_serverAddress + QStringLiteral(", IS connected after a failure"));
    else
        log(prefix + m_serverAddress + QStringLiteral(", IS connected."));
}

void ServerLink::onSocketDisconnected()
{
    m_connected = false;
    Q_EMIT connectionChanged(false);
    log(QStringLiteral("STATUS - skt_TD_TCP_Client_01Disconnect: Server Disconnected: ") +
        m_serverAddress);
}

void ServerLink::onSocketError(int code)
{
    log(QStringLiteral("ERROR - skt_TD_TCP_Client_01Error: Socket Connection: NOT Connected: ") +
        m_serverAddress);
    if (m_switchOn) {
        if (code == ConnectionRefused || code == ConnectionAborted)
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
            m_waitForSocketTimer.setEnabled(false);
            m_waitForSocketTimer.setEnabled(true);
            socket.open();
            // Bounded by the wait timer; the GUI keeps running meanwhile.
            while (m_waitingForSocket)
                QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                QEventLoop::WaitForMoreEvents);
        }
        const QString where = QStringLiteral("; IP: ") + socket.address() +
                              QStringLiteral("; Port: ") + QString::number(socket.port());
        if (socket.isActive()) {
            socket.sendBytes(Windows1252::encodeForWire(command));
            log(QStringLiteral("STATUS - sub_TD_send_to_server: Command Sent to Server") + where +
                QStringLiteral("; Sent: ") + command);
            Q_EMIT commandSent(command);
        } else {
            log(QStringLiteral(
                    "ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT ACTIVE") +
                where + QStringLiteral("; NOT Sent: ") + command);
            Q_EMIT commandNotSent(command);
        }
    } catch (const Failure &failure) {
        m_errors->showErrorBox(QStringLiteral("ERROR - sub_TD_send_to_server: ") +
                               failure.message());
        log(QStringLiteral("ERROR - sub_TD_send_to_server:  ") + failure.message());
        Q_EMIT commandNotSent(command);
    }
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
    log(QStringLiteral("STATUS - skt_TD_TCP_Client_01Read: ") +
        EscapedText::controlsEscaped(pieceForLog(bytes)));
    if (bytes.size() > LoggedPieceChars) {
        m_readingPaused = true;
        m_longPieceRest.start();
    }
    if (bytes.size() == 1 && bytes.front() == '*')
        Q_EMIT acknowledgementReceived(QStringLiteral("*"));
}

// --- TD commands and the alternate transports ---------------------------------------------

QString ServerLink::buildCommand(const QString &command, TdCommandType commandType,
                                 TdSyntaxNumber syntaxNumber)
{
    return buildTdCommand(command, commandType, syntaxNumber, m_ownAddress, m_ownName);
}

void ServerLink::sendOverTcpClient(const QString &command)
{
    TcpLineClient &client = m_tcpClient;
    try {
        if (client.host() != m_serverAddress || int(client.port()) != m_serverPort)
            client.disconnectFromServer();
        if (!client.isConnected()) {
            client.setHost(m_serverAddress);
            client.setPort(quint16(m_serverPort));
            client.connectToServer();
        }
        client.writeLine(command);
        log(QStringLiteral("STATUS - sub_TD_send_to_server: Command Sent to Server; IP: ") +
            client.host() + QStringLiteral("; Port: ") + QString::number(client.port()) +
            QStringLiteral("; Sent: ") + command);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - sub_TD_INDY_send_to_server: ") + failure.message());
    }
}

void ServerLink::sendOverUdp(const QString &command)
{
    try {
        m_udpClient.setHost(m_serverAddress);
        m_udpClient.setPort(quint16(m_serverPort));
        m_udpClient.send(command);
        log(QStringLiteral("STATUS - sub_TD_INDY_UDP_send_to_server: ") + command);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - sub_TD_INDY_UDP_send_to_server: ") + failure.message());
    }
}
