#pragma once

#include "app/placementstore.h"
#include "platform/intervaltimer.h"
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
class AboutDialog;
class EventLog;
class PropertiesDialog;
class ServerLink;

// The main window: status pane, play list tool buttons, connection indicator and menus. It
// owns the four server links and drives the play list runner.
class MainWindow : public QMainWindow, public PlayListHost
{
    Q_OBJECT
public:
    static constexpr int DesignedClientWidth = 740;
    static constexpr int DesignedClientHeight = 463;
    static constexpr int ConnectedCheckMs = 10000;
    static constexpr int NotConnectedCheckMs = 1000;
    static inline const QColor Navy{0, 0, 128};
    static inline const QColor Red{255, 0, 0};

    // Prepares the application folder (which ends with "/") and its working
    // folders and creates the server links.
    MainWindow(const QString &applicationFolder, EventLog *eventLog, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The windows created after this one.
    void setAboutBox(AboutDialog *about) { m_about = about; }
    void setPropertiesDialog(PropertiesDialog *properties) { m_properties = properties; }

    // Shows the window for the first time with its stored placement.
    void showWithStoredPlacement();

    void appendStatus(const QString &text);
    void takeAcknowledgement(const QString &acknowledgement);
    ServerLink *primaryLink() const { return serverLinks.front(); }

    void startPlayList();
    void stopPlayList();
    void exitProgram();
    void openEventLogs();
    void showProperties();
    void showAbout();
    void checkServerState();

    QString appFolder;
    QString eventFolder;
    QString tempFolder;
    QString helpFolder;
    bool loadedOnce = false;
    std::array<ServerLink *, 4> serverLinks{};

    StatusPane *statusPane = nullptr;
    QLabel *connectionLabel = nullptr;
    IntervalTimer serverStatusTimer;
    QToolButton *startButton = nullptr;
    QToolButton *stopButton = nullptr;
    QAction *exitAction = nullptr;
    QAction *eventLogsAction = nullptr;
    QAction *propertiesAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *runReportAction = nullptr;
    QAction *playListAction = nullptr;
    PlayListRunner &runner() { return m_runner; }
    const RunReport &runReport() const { return m_report; }
    void showRunReport();
    // Opens the play list window, created on first use; it follows the run from then on.
    void showPlayListWindow();
    PlayListWindow *playListWindow() const { return m_playListWindow; }
    QColor connectionLabelColour() const { return m_labelColour; }

    // PlayListHost
    bool serverConnected() override;
    void sendToServer(const QString &command) override;
    int playListIntervalSeconds() override;
    bool waitForAcknowledgement() override;
    void writeStatus(const QString &text) override { appendStatus(text); }

Q_SIGNALS:
    // Event logging is on and the status pane cleared: start-up is done.
    void firstActivationDone();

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
    void connectRunReport();
    void setConnectionLabel(const QString &text, const QColor &colour);

    EventLog *m_eventLog;
    AboutDialog *m_about = nullptr;
    PropertiesDialog *m_properties = nullptr;
    PlacementStore m_placement;
    bool m_placementSaved = true;
    QColor m_labelColour; // invalid until the label is first set
    PlayListRunner m_runner;
    RunReport m_report;
    RunReportDialog *m_reportDialog = nullptr;
    PlayListWindow *m_playListWindow = nullptr;
};
