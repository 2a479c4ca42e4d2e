/*
 * Keeps one client socket to a server open, sends commands over it and logs what comes back, while
 * a periodic timer reopens it when it is found inactive. connectTo() records the target and the
 * wanted state; the socket's events then keep the connected flag, and the watchdog and the error
 * handler judge by the wanted state. A send on an inactive socket opens it and runs the event loop
 * until the connect event or the wait timer clears a shared flag, so other handlers, even another
 * send, can run inside it. Reading pauses while the event log is backlogged or just after a long
 * piece. Two alternate transports reuse the stored address but emit no outcome signals.
 */
#include "tcp_data.h"

#include "eventlog/eventlog_object.h"
#include "platform/codepage.h"
#include "platform/errorreport.h"
#include "platform/failure.h"

#include <QCoreApplication>

#include <utility>

namespace {
// Both values are shared by all links in the process. The tick count is read at every tick, so a
// change reaches existing links, while the interval is read once, when a link is constructed.
int watchLookTicks = TfrmTCP_Data::DefaultWatchLookTicks;
int watchIntervalMs = TfrmTCP_Data::WatchIntervalMs;

// Windows Sockets codes on which the link gives up a connection.
constexpr int ConnectionRefused = 10061;
constexpr int ConnectionAborted = 10053;

// A received piece longer than this is logged as its head and its length: the server's data is
// untrusted, and a flood must not turn into a flood of log text.
constexpr qsizetype LoggedPieceChars = 256;

// The cut is made on the bytes before decoding. A piece of 256 bytes is logged whole; one of 257
// becomes its first 256 bytes decoded, followed by "... (257 bytes)".
QString pieceForLog(const QByteArray &bytes)
{
    if (bytes.size() <= LoggedPieceChars)
        return AnsiCodePage::decode(bytes);
    return AnsiCodePage::decode(bytes.left(LoggedPieceChars)) +
           QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

// A Failure carries its text as a QString, which is taken unchanged; the text of other exceptions
// is read in the system's local 8-bit encoding.
QString messageOf(const std::exception &failure)
{
    if (const auto *ours = dynamic_cast<const Failure *>(&failure))
        return ours->message();
    return QString::fromLocal8Bit(failure.what());
}
} // namespace

void TfrmTCP_Data::setWatchLookTicks(int ticks)
{
    watchLookTicks = ticks;
}

void TfrmTCP_Data::setWatchIntervalMs(int ms)
{
    watchIntervalMs = ms;
}

TfrmTCP_Data::TfrmTCP_Data(TfrmEventLog_Object *eventLog, QObject *parent)
    : QObject(parent), m_eventLog(eventLog), tmr_TD_TCP_Client_01_WATCH(watchIntervalMs),
      tmr_TD_WAIT_FOR_SOCKET(WaitForSocketMs)
{
    // A send made before any connectTo() opens the socket to this address and port, since the send
    // path uses the socket's own target and not g_str_TD_SVR_IP, which is still empty then.
    skt_TD_TCP_Client_01.setAddress(QStringLiteral("127.0.0.1"));
    skt_TD_TCP_Client_01.setPort(9090);

    connect(&skt_TD_TCP_Client_01, &ClientSocket::connected, this,
            &TfrmTCP_Data::skt_TD_TCP_Client_01Connect);
    connect(&skt_TD_TCP_Client_01, &ClientSocket::disconnected, this,
            &TfrmTCP_Data::skt_TD_TCP_Client_01Disconnect);
    connect(&skt_TD_TCP_Client_01, &ClientSocket::errorOccurred, this,
            &TfrmTCP_Data::skt_TD_TCP_Client_01Error);
    connect(&skt_TD_TCP_Client_01, &ClientSocket::readyRead, this,
            &TfrmTCP_Data::skt_TD_TCP_Client_01Read);
    connect(&tmr_TD_TCP_Client_01_WATCH, &IntervalTimer::timeout, this,
            &TfrmTCP_Data::runWatchdogTick);
    connect(&tmr_TD_WAIT_FOR_SOCKET, &IntervalTimer::timeout, this,
            &TfrmTCP_Data::tmr_TD_WAIT_FOR_SOCKETTimer);
    if (m_eventLog) {
        // Reading has two possible holds, the backlog and the rest timer, and whichever ends last
        // resumes it. If the rest is still running here, its timeout does the work. The exchange
        // clears the flag as it tests it, so one pause gives one resume.
        connect(m_eventLog, &TfrmEventLog_Object::backlogCleared, this, [this] {
            if (!m_longPieceRest.isActive() && std::exchange(m_readingPaused, false))
                skt_TD_TCP_Client_01.resumeReading();
        });
    }
    m_longPieceRest.setSingleShot(true);
    m_longPieceRest.setInterval(LongPieceRestMs);
    connect(&m_longPieceRest, &QTimer::timeout, this, [this] {
        if (m_eventLog && m_eventLog->backlogged())
            return; // backlogCleared() resumes
        if (std::exchange(m_readingPaused, false))
            skt_TD_TCP_Client_01.resumeReading();
    });
}

// The socket is a member and is destroyed after this body, when the object its handlers belong to
// is already being torn down. Cutting the connections first keeps those handlers from running
// then.
TfrmTCP_Data::~TfrmTCP_Data()
{
    // Closing at exit is silent: no disconnect event, nothing logged.
    skt_TD_TCP_Client_01.disconnect(this);
}

void TfrmTCP_Data::runWatchdogTick()
{
    // The watchdog catches nothing: a restart that fails at once reaches the general error
    // report and leaves the watchdog disabled.
    try {
        // Runs as a timer slot, and Qt does not carry exceptions through its event loop, so a
        // Failure has to end here.
        tmr_TD_TCP_Client_01_WATCHTimer();
    } catch (const Failure &failure) {
        ErrorReport::reportGeneralError(failure.message());
    }
}

void TfrmTCP_Data::log(const QString &text)
{
    if (m_eventLog)
        m_eventLog->subErrorLog(text);
}

bool TfrmTCP_Data::sub_TD_Connect_to_BREVANTO_DI_SERVER(const QString &strSVR_IP, int intSVR_PORT,
                                                        int int_Object_Instance, bool bln_Connect)
{
    return connectTo(strSVR_IP, QString(), QStringLiteral("DI_TEST"), intSVR_PORT,
                     int_Object_Instance, bln_Connect,
                     QStringLiteral("sub_TD_Connect_to_BREVANTO_DI_SERVER"));
}

bool TfrmTCP_Data::sub_TD_Connect_to_Server(const QString &strSVR_IP, const QString &strMY_IP,
                                            const QString &strMY_Name, int intSVR_PORT,
                                            int int_Object_Instance, bool bln_Connect)
{
    return connectTo(strSVR_IP, strMY_IP, strMY_Name, intSVR_PORT, int_Object_Instance, bln_Connect,
                     QStringLiteral("sub_TD_Connect_to_Server"));
}

bool TfrmTCP_Data::connectTo(const QString &strSVR_IP, const QString &ownAddress,
                             const QString &ownName, int intSVR_PORT, int int_Object_Instance,
                             bool bln_Connect, const QString &operation)
{
    // The target is stored before the attempt and stays stored when it fails or when the link is
    // switched off; the log lines and the alternate transports read it later.
    g_str_TD_MY_IP = ownAddress;
    g_str_TD_MY_NAME = ownName;
    g_str_TD_SVR_IP = strSVR_IP;
    g_int_TD_SVR_PORT = intSVR_PORT;
    g_int_TD_Object_Instance = int_Object_Instance;
    // Set before the socket is touched, so that an error handler running during open() or close()
    // already judges by the new switch.
    g_bln_TD_Intended_Connection = bln_Connect;

    bool result = false;
    try {
        ClientSocket &socket = skt_TD_TCP_Client_01;
        // Three cases change the socket: off closes it, an inactive one is opened, and an active
        // one with another address or port is closed and reopened. An active socket with the same
        // target is left alone, so repeating the call does not interrupt the connection.
        if (!bln_Connect) {
            socket.close();
        } else if (!socket.isActive()) {
            socket.setAddress(strSVR_IP);
            socket.setPort(intSVR_PORT);
            socket.open();
        } else if (strSVR_IP != socket.address() || intSVR_PORT != socket.port()) {
            socket.close();
            socket.setAddress(strSVR_IP);
            socket.setPort(intSVR_PORT);
            socket.open();
        }
        // True means that the socket is active, not that the connect has completed: the socket is
        // non-blocking, and g_bln_TD_CONNECTED turns true only in the connect handler.
        if (socket.isActive()) {
            result = true;
            log(QStringLiteral("STATUS: ") + operation +
                QStringLiteral(" = Client Connected to: ") + strSVR_IP + QStringLiteral("; ") +
                QString::number(intSVR_PORT));
        }
        // Skipped when a Failure is thrown above, so a failed attempt leaves the watchdog as it
        // was, on or off.
        tmr_TD_TCP_Client_01_WATCH.setEnabled(g_bln_TD_Intended_Connection);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - ") + operation + QStringLiteral(": ") + failure.message());
        return false;
    }
    return result;
}

void TfrmTCP_Data::skt_TD_TCP_Client_01Connect()
{
    // Both flags change before anything that may throw. Receivers of connectionChanged() thus
    // already read the new state, and a waiting send is released even if one of them fails.
    g_bln_TD_CONNECTED = true;
    g_bln_TD_WAIT_FOR_SOCKET = false;
    try {
        Q_EMIT connectionChanged(true);
        const QString prefix =
            QStringLiteral("STATUS: skt_TD_TCP_Client_01Connect - Socket Connection: ");
        // Set by the watchdog before it reopens the socket and cleared here, so that one recovery
        // gives one "after a failure" line.
        if (g_bln_TD_Socket_Watch_Count_01_RECOVER) {
            g_bln_TD_Socket_Watch_Count_01_RECOVER = false;
            log(prefix + g_str_TD_SVR_IP + QStringLiteral(", IS connected after a failure"));
        } else {
            log(prefix + g_str_TD_SVR_IP + QStringLiteral(", IS connected."));
        }
    } catch (const std::exception &failure) {
        log(QStringLiteral("ERROR - skt_TD_TCP_Client_01Connect: ") + messageOf(failure));
    }
}

void TfrmTCP_Data::skt_TD_TCP_Client_01Disconnect()
{
    // The wanted state and the watchdog stay untouched, so after a lost connection the next look
    // can reopen an inactive socket.
    g_bln_TD_CONNECTED = false;
    try {
        Q_EMIT connectionChanged(false);
        log(QStringLiteral("STATUS - skt_TD_TCP_Client_01Disconnect: Server Disconnected: ") +
            g_str_TD_SVR_IP);
    } catch (const std::exception &failure) {
        log(QStringLiteral("ERROR - skt_TD_TCP_Client_01Disconnect: ") + messageOf(failure));
    }
}

void TfrmTCP_Data::skt_TD_TCP_Client_01Error(SocketError *error)
{
    // Copied first, because the next line zeroes the code in the caller's object and the choice
    // below still needs it.
    const int code = error->code;
    error->code = 0;
    try {
        log(QStringLiteral(
                "ERROR - skt_TD_TCP_Client_01Error: Socket Connection: NOT Connected: ") +
            g_str_TD_SVR_IP);
        // With a connection wanted, a refused or aborted one is closed but the watchdog is left as
        // it is, so its next look finds the socket inactive and retries. The tick count is not
        // reset here, so with 66 ticks to a look that retry comes 1 to 66 ticks later. Other codes
        // leave the socket as it is.
        if (g_bln_TD_Intended_Connection) {
            if (code == ConnectionRefused || code == ConnectionAborted)
                skt_TD_TCP_Client_01.close();
        } else if (skt_TD_TCP_Client_01.isActive()) {
            skt_TD_TCP_Client_01.close();
            tmr_TD_TCP_Client_01_WATCH.setEnabled(false);
        }
    } catch (const std::exception &failure) {
        log(QStringLiteral("ERROR - skt_TD_TCP_Client_01Error: ") + messageOf(failure));
    }
}

void TfrmTCP_Data::tmr_TD_TCP_Client_01_WATCHTimer()
{
    if (!g_bln_TD_Intended_Connection)
        return;
    // With the defaults, ticks 1 to 65 return here and the 66th looks, about 66 seconds after the
    // count last began. Received data sets the count back to 0, so a link that keeps receiving is
    // not looked at.
    if (++g_int_TD_Socket_Watch_Count_01 < watchLookTicks)
        return;
    g_int_TD_Socket_Watch_Count_01 = 0;
    // Off during the look and on again only at the end: an exception from the reconnect skips the
    // last line, which is how the watchdog comes to stay off.
    tmr_TD_TCP_Client_01_WATCH.setEnabled(false);
    if (!skt_TD_TCP_Client_01.isActive()) {
        g_bln_TD_Socket_Watch_Count_01_RECOVER = true;
        sub_TD_Client_01_Reconnect();
    }
    tmr_TD_TCP_Client_01_WATCH.setEnabled(true);
}

void TfrmTCP_Data::sub_TD_Client_01_Reconnect()
{
    // Reopens with the address and port the socket already holds; they are not set again from the
    // stored target.
    skt_TD_TCP_Client_01.close();
    skt_TD_TCP_Client_01.open();
}

void TfrmTCP_Data::sub_TD_send_to_server(const QString &strCommand)
{
    ClientSocket &socket = skt_TD_TCP_Client_01;
    try {
        if (!socket.isActive()) {
            g_bln_TD_WAIT_FOR_SOCKET = true;
            // Off and on again restarts the interval, so a send arriving during another's wait
            // gets the full 3000 ms. As both loops test the same flag, this also prolongs the
            // outer wait.
            tmr_TD_WAIT_FOR_SOCKET.setEnabled(false);
            tmr_TD_WAIT_FOR_SOCKET.setEnabled(true);
            socket.open();
            // Bounded by the wait timer; the GUI keeps running meanwhile.
            while (g_bln_TD_WAIT_FOR_SOCKET)
                QCoreApplication::processEvents(QEventLoop::AllEvents |
                                                QEventLoop::WaitForMoreEvents);
        }
        const QString where = QStringLiteral("; IP: ") + socket.address() +
                              QStringLiteral("; Port: ") + QString::number(socket.port());
        // The loop ends in the same way on connect and on timeout, so the outcome is decided by
        // the socket's state and not by the flag.
        if (socket.isActive()) {
            socket.sendBytes(AnsiCodePage::encodeForWire(strCommand));
            log(QStringLiteral("STATUS - sub_TD_send_to_server: Command Sent to Server") + where +
                QStringLiteral("; Sent: ") + strCommand);
            Q_EMIT commandSent(strCommand);
        } else {
            log(QStringLiteral(
                    "ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT ACTIVE") +
                where + QStringLiteral("; NOT Sent: ") + strCommand);
            Q_EMIT commandNotSent(strCommand);
        }
    } catch (const Failure &failure) {
        // The box comes before the log line and the signal, so commandNotSent() is emitted only
        // once showErrorBox() has returned.
        ErrorReport::showErrorBox(QStringLiteral("ERROR - sub_TD_send_to_server: ") +
                                  failure.message());
        log(QStringLiteral("ERROR - sub_TD_send_to_server:  ") + failure.message());
        Q_EMIT commandNotSent(strCommand);
    }
}

void TfrmTCP_Data::tmr_TD_WAIT_FOR_SOCKETTimer()
{
    tmr_TD_WAIT_FOR_SOCKET.setEnabled(false);
    g_bln_TD_WAIT_FOR_SOCKET = false;
}

void TfrmTCP_Data::skt_TD_TCP_Client_01Read()
{
    // While the event log is over its bound the bytes stay with the system, which holds the
    // server back; backlogCleared() brings this handler back for them.
    if (m_longPieceRest.isActive() || (m_eventLog && m_eventLog->backlogged())) {
        // Remembers that bytes were left unread; without it neither the rest timer nor
        // backlogCleared() would resume reading.
        m_readingPaused = true;
        return;
    }
    try {
        const QByteArray bytes = skt_TD_TCP_Client_01.receiveBytes();
        g_int_TD_Socket_Watch_Count_01 = 0;
        log(QStringLiteral("STATUS - skt_TD_TCP_Client_01Read: ") + pieceForLog(bytes));
        if (bytes.size() > LoggedPieceChars) {
            m_readingPaused = true;
            m_longPieceRest.start();
        }
        // The acknowledgement must arrive as a piece of its own: "*" counts, while "**" or a "*"
        // joined to other data is merely logged. Testing the size first also keeps front() off an
        // empty array.
        if (bytes.size() == 1 && bytes.front() == '*')
            Q_EMIT acknowledgementReceived(QStringLiteral("*"));
    } catch (const std::exception &failure) {
        log(QStringLiteral("ERROR - skt_TD_TCP_Client_01Read: ") + messageOf(failure));
    }
}

// --- TD commands and the alternate transports ---------------------------------------------

QString TfrmTCP_Data::sub_TD_construct_data(const QString &str_command,
                                            tTD_Command_Type tdCommand_Type,
                                            tTD_Syntax_Number tdSyntax_Number)
{
    try {
        // Uses the own address and name from the latest connectTo(); after
        // sub_TD_Connect_to_BREVANTO_DI_SERVER these are an empty address and "DI_TEST". A failure
        // is logged and gives a null string, which callers must expect.
        return buildTdCommand(str_command, tdCommand_Type, tdSyntax_Number, g_str_TD_MY_IP,
                              g_str_TD_MY_NAME);
    } catch (const std::exception &e) {
        log(QStringLiteral("ERROR - sub_TD_construct_data: ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

void TfrmTCP_Data::sub_TD_INDY_send_to_server(const QString &strCommand)
{
    IndyTcpClient &client = Id_TD_TCP_INDY_Client_01;
    try {
        // An open connection is reused while the stored target is unchanged. After a change it is
        // dropped first, so that the test below finds it closed and connects to the new target.
        if (client.host() != g_str_TD_SVR_IP || int(client.port()) != g_int_TD_SVR_PORT)
            client.disconnectFromServer();
        if (!client.isConnected()) {
            client.setHost(g_str_TD_SVR_IP);
            client.setPort(quint16(g_int_TD_SVR_PORT));
            client.connectToServer();
        }
        client.writeLine(strCommand);
        log(QStringLiteral("STATUS - sub_TD_send_to_server: Command Sent to Server; IP: ") +
            client.host() + QStringLiteral("; Port: ") + QString::number(client.port()) +
            QStringLiteral("; Sent: ") + strCommand);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - sub_TD_INDY_send_to_server: ") + failure.message());
    }
}

void TfrmTCP_Data::sub_TD_INDY_UDP_send_to_server(const QString &strCommand)
{
    try {
        Id_TD_UDP_TX.setHost(g_str_TD_SVR_IP);
        Id_TD_UDP_TX.setPort(quint16(g_int_TD_SVR_PORT));
        Id_TD_UDP_TX.send(strCommand);
        // UDP confirms no delivery, so this line says that send() returned without a Failure, not
        // that the server received the command.
        log(QStringLiteral("STATUS - sub_TD_INDY_UDP_send_to_server: ") + strCommand);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - sub_TD_INDY_UDP_send_to_server: ") + failure.message());
    }
}
