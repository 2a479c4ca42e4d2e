#pragma once

#include "link/server_link.h"
#include "playlist/line_outcome.h"
#include "playlist/playlist_runner.h"
#include "playlist/run_report.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

class ErrorReporter;
class EventLog;
class LineSchedule;
class LiveSettings;
class TraceWriter;

// The timings of a run: the program keeps the defaults, tests play and watch faster.
struct RunTimings
{
    PlayListTimings playList;
    WatchdogTimings watchdog;
};

// One run of the program without its windows: the application folder and its working folders
// (EventLog, Temp, Help), the four server links (the primary one follows the live settings),
// the play list runner playing through the primary link, and the run report. The windows
// observe it by its signals and command it by its operations; a run on the command line needs
// nothing else. The event log and the live settings are the caller's and outlive it.
// Lives on the GUI thread. Failures: a working folder it cannot create gets an error box (the
// run goes on without it); the runner, the links and the event log report their own.
class PlaySession : public QObject, public PlayListHost
{
    Q_OBJECT
public:
    // Prepares the application folder (given with or without a final "/") and its working
    // folders, creates the links and the runner. Nothing is logged until startUp().
    PlaySession(const QString &applicationFolder, EventLog *eventLog, LiveSettings *settings,
                RunTimings timings = {}, ErrorReporter *errors = nullptr,
                QObject *parent = nullptr);
    ~PlaySession() override;

    // The start-up step the main window's first activation takes, and a run without a window
    // takes at once: event logging on in EventLog/. Once only; startUpDone() follows.
    void startUp();
    bool startedUp() const { return m_startedUp; }

    // Play Events and Stop Events. Play reads the list off the GUI thread and starts once it
    // is in (see PlayListRunner::startInBackground): from playList().at(index) when given;
    // playStartSettled() follows, a Stop meanwhile drops it.
    void startPlayList(std::optional<int> index = std::nullopt);
    // Play waits for its list to be read.
    bool loading() const { return m_runner.loading(); }
    // The exit: a list still being read is not played.
    void dropPlayListLoad() { m_runner.dropLoad(); }
    // The sample play list an installed package ships, named on the status pane the first time
    // Play finds no play list; empty when there is none. For tests.
    void setSamplePlayList(const QString &path) { m_samplePlayList = path; }
    static QString defaultSamplePlayList();
    void stopPlayList();
    // Play from playList().at(index) (0-based); see PlayListRunner::playFromLine.
    PlayListRunner::StartOutcome playFromLine(int index);
    // Plays the schedule instead of the play list (see PlayListRunner::startReplay); the
    // session keeps it. replayFinished() follows its last line.
    void startReplay(std::unique_ptr<LineSchedule> schedule);
    // A replay's own figures for the run report: its commands, and the lines sent late because
    // the "*" they waited for came after their due (how many, the most late). Empty before.
    QJsonObject replayReport() const;
    // Play from the line the operator chose by its text; see PlayListRunner::playFromChosenLine.
    PlayListRunner::ChosenLineStart playFromChosenLine(int index, const QString &text);
    bool playing() const { return m_runner.active(); }
    // The list as Play loaded it last; empty before.
    const TextLines &playList() const { return m_runner.playList(); }
    QString playListPath() const { return m_appFolder + PlayListRunner::PlayListFileName; }

    // How long a wait for "*" may last before the list plays on; 0 (the default) waits for
    // good. The command line's --ack-timeout or the settings file's [Rehearsal] key.
    void setAcknowledgementTimeoutMs(qint64 ms) { m_runner.setAcknowledgementTimeoutMs(ms); }

    const RunReport &report() const { return m_report; }
    // The links, the primary one first; the others are for callers of the alternate transports.
    const std::array<ServerLink *, 4> &serverLinks() const { return m_serverLinks; }
    ServerLink *primaryLink() const { return m_serverLinks.front(); }
    // For tests and benchmarks that watch the runner's timer and signals.
    const PlayListRunner &runner() const { return m_runner; }

    // With "/" at the end.
    QString applicationFolder() const { return m_appFolder; }
    QString eventLogFolder() const { return m_eventFolder; }
    QString tempFolder() const { return m_tempFolder; }
    QString helpFolder() const { return m_helpFolder; }

    // The live settings the runner plays by.
    int playListIntervalSeconds() override;
    bool waitForAcknowledgement() override;
    bool serverConnected() override;
    // One send through the primary link; true when the link wrote it ("Command Sent").
    bool sendToServer(const QString &command) override;

    // Feeds trace from now on: every line outcome and every change of the primary link's
    // connection. The trace must outlive the session or be finished first.
    void attachTrace(TraceWriter &trace);

Q_SIGNALS:
    // Event logging is on: the run's lines reach the event log from here on.
    void startUpDone();
    // A line for the status pane: the runner's and the event log's problems.
    void statusLine(const QString &text);
    // The runner's account of each line (see LineOutcome) and its play position.
    void lineOutcome(const LineOutcome &outcome);
    void positionChanged(int line, int lines);
    // Play or a start from a line read the file again: playList() holds its lines now.
    void playListLoaded();
    // The list Play read is in: what Play makes of it (boxes included) follows at once.
    void playListReadIn();
    // Play, pressed by startPlayList(), started the list or did not, its boxes closed.
    void playStartSettled(bool started);
    // Stop Events was pressed (the runner has stopped).
    void playStopped();
    // The settings have just switched the primary link on or off, or to another server.
    void primaryLinkSwitched();
    // A replay played its last line.
    void replayFinished();

private:
    void writeStatus(const QString &text) override { Q_EMIT statusLine(text); }

    void prepareWorkingFolders();
    void updateReportContext(bool playListRead);
    void createServerLinks();
    void tellSamplePlayList();

    QString m_appFolder;
    QString m_eventFolder;
    QString m_tempFolder;
    QString m_helpFolder;
    EventLog *m_eventLog;
    LiveSettings *m_settings;
    ErrorReporter *m_errors;
    WatchdogTimings m_watchdogTimings;
    std::array<ServerLink *, 4> m_serverLinks{};
    PlayListRunner m_runner;
    RunReport m_report;
    QString m_samplePlayList;
    bool m_sampleTold = false;
    bool m_startIndexGiven = false; // the start under way is from a line: no sample hint
    bool m_startedUp = false;
    // Where the outcome of the send in progress goes; a send nested in its wait for the
    // socket has its own and ends first.
    bool *m_sendOutcome = nullptr;
    std::unique_ptr<LineSchedule> m_schedule;
    qint64 m_replayLate = 0;
    qint64 m_replayLateMaxUs = 0;
};
