#pragma once

#include "platform/interval_timer.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "platform/worker_thread.h"
#include "playlist/line_outcome.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <memory>
#include <mutex>
#include <optional>

class ErrorReporter;
class EventLog;
class LineSchedule;

// What the play list runner needs from the program around it.
class PlayListHost
{
public:
    virtual ~PlayListHost() = default;
    // The primary link's connected flag.
    virtual bool serverConnected() = 0;
    // One send through the primary link, which logs its own outcome; true when it wrote the
    // command. The outcome is known when this returns, however long the link waited.
    virtual bool sendToServer(const QString &command) = 0;
    // The live settings: the interval field (seconds) and the acknowledgement check box.
    virtual int playListIntervalSeconds() = 0;
    virtual bool waitForAcknowledgement() = 0;
    // The status pane.
    virtual void writeStatus(const QString &text) = 0;
};

// How long one second of the play list interval lasts: the program keeps 1000 ms, tests and
// benchmarks play faster.
struct PlayListTimings
{
    int msPerIntervalSecond = 1000;
};

// Plays the play list file to the server: one line per tick, the next after the interval or,
// in acknowledgement mode, one interval after the server's "*"; loops after the last line.
// The play session drives it (the tool buttons, the command line, the link's acknowledgement);
// it lives on the GUI thread; startInBackground() reads the file on the runner's own loader
// thread, which gets a copy of the path and hands the lines back by a queued call. It reports
// what became of each line once, by lineOutcome(), and measures the acknowledgement latency
// itself, so that everything following the run agrees. Failures: a list that cannot be read
// ends runPlayList(), an empty list ends a tick and a line with no first field loses its
// follow-up, each with an "ERROR - " line; nothing leaves a slot. An acknowledgement timeout is
// off unless set: then a tick that leaves the list waiting for "*" (acknowledgement mode) plays
// on when none came within it, as if the "*" had come, with one status line, one event-log line
// and one AcknowledgementTimedOut outcome.
class PlayListRunner : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstTickMs = 1000;
    static inline const QString PlayListFileName = QStringLiteral("_Election_Playlist.txt");

    PlayListRunner(PlayListHost *host, EventLog *eventLog, const QString &applicationFolder,
                   QObject *parent = nullptr, PlayListTimings timings = {},
                   ErrorReporter *errors = nullptr);
    ~PlayListRunner() override;

    void startPlayList();
    void stopPlayList();
    enum class StartOutcome { Started, NotLoaded, OutOfRange, TextNotFound, TextAmbiguous };
    Q_ENUM(StartOutcome)
    // As Play Events (the file loaded again, "STATUS - Play List Started", the first line one
    // second later, the follow-up state kept), but the first line played is playList().at(index)
    // (0-based). A failed load is reported as Play reports it. An index outside the loaded list
    // is refused: the runner stays stopped and writes nothing, and the caller reports it.
    StartOutcome playFromLine(int index);
    // The same for a line the operator chose by its text, which the file may have moved since
    // it was shown: play starts at the line reading text nearest to index. No line reading it
    // (TextNotFound), or two equally near (TextAmbiguous, both given), is refused as an index
    // outside the list is.
    struct ChosenLineStart
    {
        StartOutcome outcome = StartOutcome::NotLoaded;
        int line = -1;      // where play started, or the nearer-up of two equally near copies
        int otherLine = -1; // the other of the two
    };
    ChosenLineStart playFromChosenLine(int index, const QString &text);
    // The same; true when play started.
    bool startFromLine(int index) { return playFromLine(index) == StartOutcome::Started; }
    bool runPlayList(const QString &fileName);
    // Play as the window and a run on the command line press it: the load's first step (the
    // runner stopped, the list emptied) at once, the file read on the runner's loader thread,
    // and the rest once the list is in, the same as playFromLine(index) (startPlayList() without
    // one): the same boxes, status and event-log lines in the same order, the
    // first tick one second after the list is in. listReadIn() and then startSettled() follow.
    // Stop, another start or a replay meanwhile drops the read: nothing of it is shown or
    // played. Without a thread for it the file is read here.
    void startInBackground(std::optional<int> index = std::nullopt);
    // A start of startInBackground() waits for its file.
    bool loading() const { return m_loading; }
    // That read is dropped: nothing of it is shown or played. The runner stays as it is.
    void dropLoad();
    // How the list's file is read; tests step into the read through it.
    void setListReading(const WholeFileReading &reading) { m_reading = reading; }
    void tick();
    // Plays the schedule's lines instead of the play list, each at its due time counted from
    // one second after now, once each, to the last; in acknowledgement mode a line whose due
    // passed while the "*" of the one before was awaited goes out at the "*" and is reported
    // by replayLate(). Stop, Play or the last line ("*" included) ends it; the schedule must
    // outlive that.
    void startReplay(LineSchedule *schedule);
    bool replaying() const { return m_schedule != nullptr; }
    void takeAcknowledgement(const QString &acknowledgement);
    QString followUpFor(const QString &command);

    // How long a wait for "*" may last before the list plays on; 0 (the default) waits for
    // good. Takes effect from the next tick.
    void setAcknowledgementTimeoutMs(qint64 ms) { m_acknowledgementTimeoutMs = ms; }
    qint64 acknowledgementTimeoutMs() const { return m_acknowledgementTimeoutMs; }

    bool active() const { return m_active; }
    int position() const { return m_position; }
    const TextLines &playList() const { return m_lines; }
    // A "200" went out for a protocol-7 line and no protocol-8 line has answered it yet.
    bool followUp200Outstanding() const { return m_followUp200Outstanding; }
    IntervalTimer &timer() { return m_intervalTimer; }
    const IntervalTimer &timer() const { return m_intervalTimer; }

    // The slots a tick latenessUs late skipped at intervalMs: every whole interval it came
    // late (the tick itself serves the last of them).
    static qint64 ticksMissedBy(qint64 latenessUs, qint64 intervalMs);

Q_SIGNALS:
    // For whatever follows the run; they change nothing of the runner's own doing.
    void ticked(qint64 latenessUs);
    // One for each line, follow-up, "*", tick that found the link down and late tick (which
    // the runner does not catch up: it plays on from the next line).
    void lineOutcome(const LineOutcome &outcome);
    void acknowledgementTaken();
    void positionChanged(int line, int lines);
    // Play or a start from a line read the file again: playList() holds its lines now.
    void playListLoaded();
    // The file read by startInBackground() is in; what Play makes of it follows at once,
    // boxes included.
    void listReadIn();
    // startInBackground() ended so, after its boxes.
    void startSettled(PlayListRunner::StartOutcome outcome);
    // A replay: line went out lateUs after its due, held back by the "*" it waited for.
    void replayLate(int line, qint64 lateUs);
    // A replay played its last line (and took its "*" where it waited for one).
    void replayFinished();

private:
    // What reading the list found; made on whichever thread read it.
    struct ListRead
    {
        WholeFile::Status status = WholeFile::Status::Missing;
        QString errorString;
        TextLines lines;
        std::optional<QString> failure; // the read or the line check failed so
    };
    static std::shared_ptr<ListRead> readList(const QString &path, const WholeFileReading &reading);
    // The load's first step; drops a read still under way.
    void stopForLoad();
    // The rest of the load, on the GUI thread; true when the list plays.
    bool takeList(const QString &path, const ListRead &read);
    void takeBackgroundRead(quint64 generation, std::optional<int> index, const QString &path,
                            const std::shared_ptr<ListRead> &read);
    // After the load: "Cannot Run the Play List" when it failed, else the start from index
    // (from the first line, even of an empty list, without one).
    StartOutcome startFrom(bool loaded, std::optional<int> index);
    void replayTick();
    void resumeReplay();
    void armReplay(qsizetype index, bool reportLate);
    void finishReplay();
    void log(const QString &text);
    StartOutcome refuseStart(StartOutcome outcome);
    void startAt(int index);
    void reportMissedTicks(qint64 latenessUs, qint64 intervalMs);
    // The line's status and log lines, its send and its follow-up; true when it then waits for
    // a "*". Play's ticks and the replay's both go through it.
    bool playLine(const QString &line, int lineNumber, bool waitsForAcknowledgement);
    void send(const QString &command, int line, bool waitsForAcknowledgement);
    void sendFollowUp(const QString &followUp, int line);
    void armAcknowledgementTimeout();
    void acknowledgementTimedOut();

    PlayListHost *m_host;
    EventLog *m_eventLog;
    QString m_applicationFolder;
    int m_msPerIntervalUnit;
    ErrorReporter *m_errors;

    TextLines m_lines;
    int m_position = -1;
    bool m_active = false;
    bool m_followUp200Outstanding = false;
    IntervalTimer m_intervalTimer;

    // The line written last, for the "*" that comes after it.
    int m_lastSentLine = 0;
    bool m_lastSentWaits = false;
    bool m_answerAwaited = false; // no "*" since that write yet
    QElapsedTimer m_sinceLastWrite;
    QElapsedTimer m_sinceFollowUpWrite;
    int m_followUpAwaited = 0; // the follow-up written since the last line, its "*" not yet in

    // A replay's state: the schedule, the index of its next line, when it started, and whether
    // the line sent last still waits for its "*".
    LineSchedule *m_schedule = nullptr;
    qsizetype m_replayNext = 0;
    std::chrono::steady_clock::time_point m_replayStart;
    bool m_replayWaiting = false;
    qint64 m_acknowledgementTimeoutMs = 0;
    QTimer m_acknowledgementTimeout; // single shot, while a wait for "*" may time out

    // Gets the loader's result, unless the runner is gone.
    struct Receiver
    {
        std::mutex mutex;
        PlayListRunner *runner = nullptr;
    };
    WholeFileReading m_reading;
    bool m_loading = false;
    std::chrono::steady_clock::time_point
        m_pressedAt;              // the load's first step: its tick is due a second later
    quint64 m_loadGeneration = 0; // a read that finds it changed is dropped
    std::shared_ptr<Receiver> m_receiver;
    WorkerThread m_loader; // last: stopped before what its jobs report to goes
};
