#pragma once

#include "link/tcp_line_client.h"
#include "link/td_commands.h"
#include "link/udp_datagram_client.h"
#include "platform/client_socket.h"
#include "platform/interval_timer.h"

#include <QObject>
#include <QString>
#include <QTimer>

class ErrorReporter;
class EventLog;

// How often a link's watchdog ticks and how many ticks make one look at the connection. The
// program keeps the defaults; a test gives its link shorter ones, or an interval so long that it
// steps the watchdog itself (through the timer found by its object name).
struct WatchdogTimings
{
    int intervalMs = 1000;
    int lookTicks = 66;
};

// The server link: one non-blocking TCP client to the election server, its connected flag,
// the watchdog that restarts a lost connection, the send path with its bounded wait for the
// socket, and the recognition of the server's acknowledgement "*". Reports every step to the
// event log.
// Failures: an address or port the socket cannot use ends a connect with an "ERROR - " line, a
// send with an error box and that line, a watchdog look in the general error report (the
// watchdog stays off); the alternate transports log theirs. The socket's handlers cannot fail.
class ServerLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int WatchIntervalMs = WatchdogTimings{}.intervalMs;
    static constexpr int WaitForSocketMs = 3000;
    static constexpr int DefaultWatchLookTicks = WatchdogTimings{}.lookTicks;
    // After a piece too long to log whole, reading rests this long: a server that floods the
    // link is held back by TCP's flow control, so the log grows by one line per rest at most.
    static constexpr int LongPieceRestMs = 10;

    explicit ServerLink(EventLog *eventLog, QObject *parent = nullptr,
                        WatchdogTimings watchdog = {}, ErrorReporter *errors = nullptr);
    // Closes an open connection without logging.
    ~ServerLink() override;

    bool connectToDiServer(const QString &address, int port, int instance, bool switchOn);
    bool isConnected() const { return m_connected; }
    void sendToServer(const QString &command);

    QString buildCommand(const QString &command, TdCommandType commandType,
                         TdSyntaxNumber syntaxNumber);
    bool connectToServer(const QString &address, const QString &ownAddress, const QString &ownName,
                         int port, int instance, bool switchOn);
    void sendOverTcpClient(const QString &command);
    void sendOverUdp(const QString &command);

    bool connectionSwitch() const { return m_switchOn; }
    bool watchdogEnabled() const { return m_watchdog.enabled(); }
    bool socketActive() const { return m_socket.isActive(); }
    QString serverAddress() const { return m_serverAddress; }
    int serverPort() const { return m_serverPort; }

Q_SIGNALS:
    // The server's data was exactly "*"; the main window's takeAcknowledgement takes it.
    void acknowledgementReceived(const QString &acknowledgement);
    // For the run report: the outcome of each send and each change of the connected flag.
    void commandSent(const QString &command);
    void commandNotSent(const QString &command);
    void connectionChanged(bool connected);

private:
    bool connectTo(const QString &address, const QString &ownAddress, const QString &ownName,
                   int port, int instance, bool switchOn, const QString &operation);
    void reconnect();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(int code);
    void onSocketReadable();
    void onWatchdogTick();
    void onWaitForSocketTimeout();
    void log(const QString &text);

    EventLog *m_eventLog;
    int m_watchLookTicks;
    ErrorReporter *m_errors;

    ClientSocket m_socket;
    IntervalTimer m_watchdog;
    IntervalTimer m_waitForSocketTimer;
    TcpLineClient m_tcpClient;
    UdpDatagramClient m_udpClient;

    bool m_connected = false;
    QString m_ownAddress;
    QString m_ownName;
    QString m_serverAddress;
    int m_serverPort = 0;
    bool m_switchOn = false;
    int m_instance = 0;
    int m_watchCount = 0;
    bool m_watchRecovering = false;
    bool m_waitingForSocket = false;
    bool m_readingPaused = false;
    QTimer m_longPieceRest;
};
