#pragma once

#include "platform/client_socket.h"
#include "platform/interval_timer.h"

#include <QElapsedTimer>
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

// The own address and name a connect operation gives this end; only the TD command texts carry
// them (TdCommandSet).
struct OwnIdentity
{
    QString address;
    QString name;
};

// The server link: one non-blocking TCP client to the election server, its connected flag,
// the watchdog that restarts a lost connection, the send path with its bounded wait for the
// socket, and the recognition of the server's acknowledgement "*". Reports every step to the
// event log. The TD command texts and the line and datagram transports that share its server
// address are classes of their own beside it (TdCommandSet, TcpLineTransport,
// UdpDatagramTransport).
//
// The wait for the socket: a send on an inactive socket activates it and runs the event loop
// inside the call until the connect event or WaitForSocketMs. It stays a nested loop because
// the send has no result and its callers go on only once it returns: the play list runner
// writes the follow-up's "DATA SENT" status line and its "WAIT FOR ACK" lines after the
// follow-up's outcome, and a tick's second send starts its own wait only when the first one has
// ended. Meanwhile the timers, the socket's events, the status pane, the indicator and the
// operator's input keep running on this same thread, and a send that comes among them restarts
// the shared wait; both waits end together, the inner send first. A state machine in the link
// would return before the outcome and so reorder those lines and waits; keeping the order
// without re-entry would need every caller to continue from the outcome instead of from the
// call, which is the runner's shape to choose, not the link's. So a caller that keeps state
// across a send must expect a tick, a Start or Stop, or another send inside it.
//
// Unsent bytes: what the server has not read yet is bounded per link (ClientSocket's
// MaxUnsentBytes, 4 MiB, or one longer line); a line that does not fit is not sent, is logged
// with the "NOT Sent" line and its reason, and commandNotSent() says so. When a send finds that
// the server has taken nothing since before the previous send, serverStoppedReading() comes,
// once, until the server reads again.
//
// Failures: an address or port the socket cannot use ends a connect with an "ERROR - " line, a
// send with an error box and that line, a watchdog look in the general error report (the
// watchdog stays off). The socket's handlers cannot fail.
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

    // The Properties check box's switch (sub_TD_Connect_to_BREVANTO_DI_SERVER): on or off, to
    // this address and port. Names this end "DI_TEST", without an address.
    bool switchConnection(const QString &address, int port, int instance, bool switchOn);
    // The same switch naming this end as given (sub_TD_Connect_to_Server), for TD commands.
    bool switchConnectionAs(const OwnIdentity &identity, const QString &address, int port,
                            int instance, bool switchOn);
    bool isConnected() const { return m_connected; }
    void sendToServer(const QString &command);

    bool connectionSwitch() const { return m_switchOn; }
    bool watchdogEnabled() const { return m_watchdog.enabled(); }
    bool socketActive() const { return m_socket.isActive(); }
    QString serverAddress() const { return m_serverAddress; }
    int serverPort() const { return m_serverPort; }
    OwnIdentity ownIdentity() const { return m_ownIdentity; }
    // Bytes sent that the system has not taken yet.
    qint64 unsentBytes() const { return m_socket.unsentBytes(); }

Q_SIGNALS:
    // The server's data was exactly "*"; the main window's takeAcknowledgement takes it.
    void acknowledgementReceived(const QString &acknowledgement);
    // For the run report: the outcome of each send and each change of the connected flag.
    void commandSent(const QString &command);
    void commandNotSent(const QString &command);
    void connectionChanged(bool connected);
    // The server has taken no byte for `seconds`, longer than the time between two sends; for
    // the status pane, which shows statusText. Comes once until the server reads again.
    void serverStoppedReading(qint64 seconds, const QString &statusText);

private:
    bool connectTo(const OwnIdentity &identity, const QString &address, int port, int instance,
                   bool switchOn, const QString &operation);
    void reconnect();
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(SocketError code);
    void onSocketReadable();
    void onWatchdogTick();
    void onWaitForSocketTimeout();
    void noticeStalledServer();
    void log(const QString &text);

    EventLog *m_eventLog;
    int m_watchLookTicks;
    ErrorReporter *m_errors;

    ClientSocket m_socket;
    IntervalTimer m_watchdog;
    IntervalTimer m_waitForSocketTimer;

    bool m_connected = false;
    OwnIdentity m_ownIdentity;
    QString m_serverAddress;
    int m_serverPort = 0;
    bool m_switchOn = false;
    int m_instance = 0;
    int m_watchCount = 0;
    bool m_watchRecovering = false;
    bool m_waitingForSocket = false;
    bool m_readingPaused = false;
    QTimer m_longPieceRest;
    QElapsedTimer m_sinceLastSend;
    bool m_stallNoticed = false;
};
