#pragma once

#include "platform/intervaltimer.h"
#include "platform/placementstore.h"
#include "playlist/playlist_runner.h"
#include "playlist/run_report.h"

#include <QColor>
#include <QMainWindow>
#include <array>

class QAction;
class QFrame;
class QLabel;
class QStatusBar;
class QToolBar;
class QToolButton;
class PlayListWindow;
class RunReportDialog;
class StatusPane;
class TfrmAbout;
class TfrmEventLog_Object;
class TfrmProperties;
class TfrmTCP_Data;

// The main window: status pane, play list tool buttons, connection indicator and menus. It
// owns the four server links and drives the play list runner.
class TfrmBrevanto_DI : public QMainWindow, public PlayListHost
{
    Q_OBJECT
public:
    static constexpr int DesignedClientWidth = 740;
    static constexpr int DesignedClientHeight = 463;
    static constexpr int ConnectedCheckMs = 10000;
    static constexpr int NotConnectedCheckMs = 1000;
    static inline const QColor Navy{0, 0, 128};
    static inline const QColor Red{255, 0, 0};

    // FormCreate: prepares the application folder (which ends with "/") and its working
    // folders and creates the server links.
    TfrmBrevanto_DI(const QString &applicationFolder, TfrmEventLog_Object *eventLog,
                    QWidget *parent = nullptr);
    ~TfrmBrevanto_DI() override;

    // The windows created after this one.
    void setAboutBox(TfrmAbout *about) { m_about = about; }
    void setPropertiesDialog(TfrmProperties *properties) { m_properties = properties; }

    // Shows the window for the first time with its stored placement.
    void showWithStoredPlacement();

    void sub_Write_Status(const QString &strStatus);
    void sub_TCP_WAIT_FOR_ACK(const QString &strACK);
    TfrmTCP_Data *primaryLink() const { return g_arr_TCP_DATA_Object.front(); }

    void cmd_Play_List_StartClick();
    void cmd_Play_List_StopClick();
    void Exit1Click();
    void EventLogs1Click();
    void Properties2Click();
    void About1Click();
    void tmr_DI_Server_StatusTimer();

    QString g_str_App_Path;
    QString g_str_Event_Folder;
    QString g_str_TEMP_Folder;
    QString g_str_Help_Folder;
    bool g_bln_LoadOnce = false;
    std::array<TfrmTCP_Data *, 4> g_arr_TCP_DATA_Object{};

    StatusPane *mem_Status = nullptr;
    QLabel *lbl_Status_01 = nullptr;
    IntervalTimer tmr_DI_Server_Status;
    QToolButton *cmd_Play_List_Start = nullptr;
    QToolButton *cmd_Play_List_Stop = nullptr;
    QAction *Exit1 = nullptr;
    QAction *EventLogs1 = nullptr;
    QAction *Properties2 = nullptr;
    QAction *About1 = nullptr;
    QAction *RunReport1 = nullptr;
    QAction *PlayList1 = nullptr;
    PlayListRunner &runner() { return m_runner; }
    const RunReport &runReport() const { return m_report; }
    void RunReport1Click();
    // Opens the play list window, created on first use; it follows the run from then on.
    void PlayList1Click();
    PlayListWindow *playListWindow() const { return m_playListWindow; }
    QColor connectionLabelColour() const { return m_labelColour; }

    // PlayListHost
    bool serverConnected() override;
    void sendToServer(const QString &command) override;
    int playListIntervalSeconds() override;
    bool waitForAcknowledgement() override;
    void writeStatus(const QString &text) override { sub_Write_Status(text); }

Q_SIGNALS:
    // Event logging is on and the status pane cleared: start-up is done.
    void firstActivationDone();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormActivate();
    void buildMenus();
    void buildPanel();
    void buildStatusBar();
    void prepareWorkingFolders();
    void createServerLinks();
    void connectRunReport();
    void setConnectionLabel(const QString &text, const QColor &colour);

    TfrmEventLog_Object *m_eventLog;
    TfrmAbout *m_about = nullptr;
    TfrmProperties *m_properties = nullptr;
    PlacementStore JvFormStorage1;
    bool m_placementSaved = true;
    QColor m_labelColour; // invalid until the label is first set
    PlayListRunner m_runner;
    RunReport m_report;
    RunReportDialog *m_reportDialog = nullptr;
    PlayListWindow *m_playListWindow = nullptr;
};
