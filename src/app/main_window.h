#pragma once

#include "app/placement_store.h"
#include "link/server_link.h"
#include "playlist/playlist_runner.h"
#include "playlist/run_report.h"

#include <QMainWindow>
#include <array>

class QToolButton;
class ConnectionIndicator;
class EventLog;
class LiveSettings;
class PlayListWindow;
class RunReportDialog;
class ServerLink;
class StatusPane;

// The timings of a run: the program keeps the defaults, tests play and watch faster.
struct RunTimings
{
    PlayListTimings playList;
    WatchdogTimings watchdog;
};

// The main window: status pane, play list tool buttons, connection indicator and menus. It
// owns the four server links and drives the play list runner. The Properties and About
// dialogs are not its own: it asks for them by signal.
// Failures: none of its own; a folder it cannot create gets an error box, and what it calls
// (runner, links, event log) reports its own failures.
class MainWindow : public QMainWindow, public PlayListHost
{
    Q_OBJECT
public:
    static constexpr int DesignedClientWidth = 740;
    static constexpr int DesignedClientHeight = 463;

    // Prepares the application folder (which ends with "/") and its working folders and
    // creates the server links; the primary link follows the live settings.
    MainWindow(const QString &applicationFolder, EventLog *eventLog, LiveSettings *settings,
               RunTimings timings = {}, ErrorReporter *errors = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window for the first time with its stored placement.
    void showWithStoredPlacement();

    void appendStatus(const QString &text);
    void takeAcknowledgement(const QString &acknowledgement);
    ServerLink *primaryLink() const { return m_serverLinks.front(); }

    void startPlayList();
    void stopPlayList();
    void exitProgram();
    void openEventLogs();

    QString applicationFolder() const { return m_appFolder; }
    QString eventLogFolder() const { return m_eventFolder; }
    QString tempFolder() const { return m_tempFolder; }
    QString helpFolder() const { return m_helpFolder; }
    const std::array<ServerLink *, 4> &serverLinks() const { return m_serverLinks; }

    // Whether the first activation (working folders, settings, event log) is done.
    bool startUpDone() const { return m_loadedOnce; }

    PlayListRunner &runner() { return m_runner; }
    const RunReport &runReport() const { return m_report; }
    void showRunReport();
    // Opens the play list window, created on first use; it follows the run from then on.
    void showPlayListWindow();
    PlayListWindow *playListWindow() const { return m_playListWindow; }

    // PlayListHost
    bool serverConnected() override;
    void sendToServer(const QString &command) override;
    int playListIntervalSeconds() override;
    bool waitForAcknowledgement() override;
    void writeStatus(const QString &text) override { appendStatus(text); }

Q_SIGNALS:
    // Event logging is on and the status pane cleared: start-up is done.
    void firstActivationDone();
    // The menu commands for the windows the main window does not own.
    void propertiesRequested();
    void aboutRequested();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void onFirstActivation();
    void buildMenus();
    void buildPanel();
    void buildStatusBar();
    void prepareWorkingFolders();
    void createServerLinks();
    void followSettings();
    void connectRunReport();

    bool m_loadedOnce = false;
    QToolButton *m_startButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    QString m_appFolder;
    QString m_eventFolder;
    QString m_tempFolder;
    QString m_helpFolder;
    std::array<ServerLink *, 4> m_serverLinks{};
    EventLog *m_eventLog;
    LiveSettings *m_settings;
    WatchdogTimings m_watchdogTimings;
    ErrorReporter *m_errors;
    StatusPane *m_statusPane = nullptr;
    ConnectionIndicator *m_indicator = nullptr;
    PlacementStore m_placement;
    bool m_placementSaved = true;
    PlayListRunner m_runner;
    RunReport m_report;
    RunReportDialog *m_reportDialog = nullptr;
    PlayListWindow *m_playListWindow = nullptr;
};
