#pragma once

#include "link/indy_tcp_client.h"
#include "link/indy_udp_client.h"
#include "link/td_commands.h"
#include "platform/clientsocket.h"
#include "platform/intervaltimer.h"

#include <QObject>
#include <QTimer>
#include <QString>

class TfrmEventLog_Object;

// The server link: one non-blocking TCP client to the election server, its connected flag,
// the watchdog that restarts a lost connection, the send path with its bounded wait for the
// socket, and the recognition of the server's acknowledgement "*". Reports every step to the
// event log.
class TfrmTCP_Data : public QObject
{
    Q_OBJECT
public:
    static constexpr int WatchIntervalMs = 1000;
    static constexpr int WaitForSocketMs = 3000;
    static constexpr int DefaultWatchLookTicks = 66;
    // After a piece too long to log whole, reading rests this long: a server that floods the
    // link is held back by TCP's flow control, so the log grows by one line per rest at most.
    static constexpr int LongPieceRestMs = 10;

    TfrmTCP_Data(TfrmEventLog_Object *eventLog, QObject *parent = nullptr); // DataModuleCreate
    // Closes an open connection without logging.
    ~TfrmTCP_Data() override;

    bool sub_TD_Connect_to_BREVANTO_DI_SERVER(const QString &strSVR_IP, int intSVR_PORT,
                                              int int_Object_Instance, bool bln_Connect);
    bool sub_TD_GET_Server_State() const { return g_bln_TD_CONNECTED; }
    void sub_TD_send_to_server(const QString &strCommand);

    QString sub_TD_construct_data(const QString &str_command, tTD_Command_Type tdCommand_Type,
                                  tTD_Syntax_Number tdSyntax_Number);
    bool sub_TD_Connect_to_Server(const QString &strSVR_IP, const QString &strMY_IP,
                                  const QString &strMY_Name, int intSVR_PORT,
                                  int int_Object_Instance, bool bln_Connect);
    void sub_TD_INDY_send_to_server(const QString &strCommand);
    void sub_TD_INDY_UDP_send_to_server(const QString &strCommand);

    // How many watchdog ticks make one look; tests shorten it, the program keeps 66.
    static void setWatchLookTicks(int ticks);
    // The watchdog's interval for links made from now on; tests that step the watchdog
    // themselves lengthen it, the program keeps 1000 ms.
    static void setWatchIntervalMs(int ms);
    // One watchdog tick now, as the timer runs it; public so that tests can step the watchdog.
    void runWatchdogTick();

    bool connectionSwitch() const { return g_bln_TD_Intended_Connection; }
    bool watchdogEnabled() const { return tmr_TD_TCP_Client_01_WATCH.enabled(); }
    bool socketActive() const { return skt_TD_TCP_Client_01.isActive(); }
    QString serverAddress() const { return g_str_TD_SVR_IP; }
    int serverPort() const { return g_int_TD_SVR_PORT; }

Q_SIGNALS:
    // The server's data was exactly "*"; the main window's sub_TCP_WAIT_FOR_ACK takes it.
    void acknowledgementReceived(const QString &strACK);
    // For the run report: the outcome of each send and each change of the connected flag.
    void commandSent(const QString &command);
    void commandNotSent(const QString &command);
    void connectionChanged(bool connected);

private:
    bool connectTo(const QString &strSVR_IP, const QString &ownAddress, const QString &ownName,
                   int intSVR_PORT, int int_Object_Instance, bool bln_Connect,
                   const QString &operation);
    void sub_TD_Client_01_Reconnect();
    void skt_TD_TCP_Client_01Connect();
    void skt_TD_TCP_Client_01Disconnect();
    void skt_TD_TCP_Client_01Error(SocketError *error);
    void skt_TD_TCP_Client_01Read();
    void tmr_TD_TCP_Client_01_WATCHTimer();
    void tmr_TD_WAIT_FOR_SOCKETTimer();
    void log(const QString &text);

    TfrmEventLog_Object *m_eventLog;

    ClientSocket skt_TD_TCP_Client_01;
    IntervalTimer tmr_TD_TCP_Client_01_WATCH;
    IntervalTimer tmr_TD_WAIT_FOR_SOCKET;
    IndyTcpClient Id_TD_TCP_INDY_Client_01;
    IndyUdpClient Id_TD_UDP_TX;

    bool g_bln_TD_CONNECTED = false;
    QString g_str_TD_MY_IP;
    QString g_str_TD_MY_NAME;
    QString g_str_TD_SVR_IP;
    int g_int_TD_SVR_PORT = 0;
    bool g_bln_TD_Intended_Connection = false;
    int g_int_TD_Object_Instance = 0;
    int g_int_TD_Socket_Watch_Count_01 = 0;
    bool g_bln_TD_Socket_Watch_Count_01_RECOVER = false;
    bool g_bln_TD_WAIT_FOR_SOCKET = false;
    bool m_readingPaused = false;
    QTimer m_longPieceRest;
};
