#pragma once

#include "app/placement_store.h"

#include <QMainWindow>

class QToolButton;
class ConnectionIndicator;
class PlaySession;
class PlayListWindow;
class RunReportDialog;
class StatusPane;

// The main window: status pane, play list tool buttons, connection indicator and menus. It
// observes the play session (status lines, play position, the primary link for the indicator)
// and commands it (Play, Stop, the start-up step on its first activation); it holds no part
// of the run. The Properties and About dialogs are not its own: it asks for them by signal.
// GUI thread. Failures: none of its own; what it calls reports its own failures.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int DesignedClientWidth = 740;
    static constexpr int DesignedClientHeight = 463;

    // Follows session, which must outlive the window.
    explicit MainWindow(PlaySession &session, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window for the first time with its stored placement.
    void showWithStoredPlacement();

    void appendStatus(const QString &text);

    void startPlayList();
    void stopPlayList();
    void exitProgram();
    void openEventLogs();

    // Whether the first activation (event log on, status pane cleared) is done.
    bool startUpDone() const { return m_loadedOnce; }

    void showRunReport();
    // Opens the play list window, created on first use; it follows the run from then on.
    void showPlayListWindow();
    PlayListWindow *playListWindow() const { return m_playListWindow; }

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
    void followSession();

    bool m_loadedOnce = false;
    QToolButton *m_startButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    PlaySession &m_session;
    StatusPane *m_statusPane = nullptr;
    ConnectionIndicator *m_indicator = nullptr;
    PlacementStore m_placement;
    bool m_placementSaved = true;
    RunReportDialog *m_reportDialog = nullptr;
    PlayListWindow *m_playListWindow = nullptr;
};
