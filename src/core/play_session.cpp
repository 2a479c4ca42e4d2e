/*
 * Joins the play list runner, the server links, the live settings and the run report into one run.
 * The runner calls back into the session to send a line and to ask for the interval and the
 * acknowledgement setting; the primary link's acknowledgements go back to the runner. What the
 * runner and that link signal is booked in the report, and much of it is passed on as the
 * session's own signals. Construction wires all this up, while event logging waits for startUp().
 */
#include "play_session.h"

#include "core/session_phrases.h"
#include "eventlog/event_log.h"
#include "platform/error_reporter.h"
#include "playlist/replay_schedule.h"
#include "playlist/trace_writer.h"
#include "settings/live_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <utility>

namespace {

QString withPathDelimiter(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Members are initialised in the order the class declares them, so m_appFolder and m_errors must
// stay declared before m_runner, which is built from them. The links do not exist yet at that
// point: primaryLink() is null until createServerLinks() has run.
PlaySession::PlaySession(const QString &applicationFolder, EventLog *eventLog,
                         LiveSettings *settings, RunTimings timings, ErrorReporter *errors,
                         QObject *parent)
    : QObject(parent), m_appFolder(withPathDelimiter(applicationFolder)), m_eventLog(eventLog),
      m_settings(settings), m_errors(ErrorReporter::orStandardError(errors)),
      m_watchdogTimings(timings.watchdog),
      m_runner(this, eventLog, m_appFolder, nullptr, timings.playList, m_errors),
      m_samplePlayList(defaultSamplePlayList())
{
    connect(eventLog, &EventLog::problemReported, this, &PlaySession::statusLine);
    prepareWorkingFolders();
    createServerLinks();

    // The report takes each outcome before the signal goes on, so a slot that reads report() finds
    // this line already counted.
    connect(&m_runner, &PlayListRunner::lineOutcome, this, [this](const LineOutcome &outcome) {
        m_report.take(outcome);
        Q_EMIT lineOutcome(outcome);
    });
    connect(&m_runner, &PlayListRunner::ticked, this,
            [this](qint64 latenessUs) { m_report.tickLateness(latenessUs); });
    connect(&m_runner, &PlayListRunner::positionChanged, this, [this](int line, int lines) {
        m_report.setPlayPosition(line, lines);
        Q_EMIT positionChanged(line, lines);
    });
    connect(&m_runner, &PlayListRunner::playListLoaded, this, [this] {
        updateReportContext(true);
        Q_EMIT playListLoaded();
    });
    connect(&m_runner, &PlayListRunner::listReadIn, this, &PlaySession::playListReadIn);
    connect(&m_runner, &PlayListRunner::startSettled, this,
            [this](PlayListRunner::StartOutcome outcome) {
                const bool started = outcome == PlayListRunner::StartOutcome::Started;
                // The hint goes out before playStartSettled(), so it already stands on the status
                // pane when listeners learn that the start failed.
                if (!started && !m_startIndexGiven)
                    tellSamplePlayList();
                Q_EMIT playStartSettled(started);
            });
    // The report names the settings the run goes by now.
    const auto settingsChanged = [this] { updateReportContext(false); };
    connect(settings, &LiveSettings::addressChanged, this, settingsChanged);
    connect(settings, &LiveSettings::portChanged, this, settingsChanged);
    connect(settings, &LiveSettings::intervalSecondsChanged, this, settingsChanged);
    connect(settings, &LiveSettings::waitForAcknowledgementChanged, this, settingsChanged);
    connect(&m_runner, &PlayListRunner::replayLate, this, [this](int, qint64 lateUs) {
        ++m_replayLate;
        m_replayLateMaxUs = std::max(m_replayLateMaxUs, lateUs);
    });
    connect(&m_runner, &PlayListRunner::replayFinished, this, &PlaySession::replayFinished);
    updateReportContext(false);
}

void PlaySession::updateReportContext(bool playListRead)
{
    // Starts from the context already held, so that a change of settings keeps the play list's
    // size from the last load.
    RunContext context = m_report.context();
    context.server = m_settings->address();
    context.port = m_settings->port();
    context.intervalSeconds = m_settings->intervalSeconds();
    context.waitForAcknowledgement = m_settings->waitForAcknowledgement() ? 1 : 0;
    context.playListPath = m_appFolder + PlayListRunner::PlayListFileName;
    // The size is taken only when the list has just been read; a file edited later does not alter
    // the figure until the next load.
    if (playListRead)
        context.playListBytes = QFileInfo(context.playListPath).size();
    context.programVersion = QCoreApplication::applicationVersion();
    m_report.setContext(context);
}

// The links are children of the session and go with it; the runner holds none of them.
PlaySession::~PlaySession() = default;

void PlaySession::prepareWorkingFolders()
{
    QString *const variables[] = {&m_eventFolder, &m_tempFolder, &m_helpFolder};
    const QString names[] = {QStringLiteral("EventLog"), QStringLiteral("Temp"),
                             QStringLiteral("Help")};
    // Each path is stored before its folder is checked, so the folder getters return a full path
    // even when creation fails. mkdir() makes one level only: the application folder itself must
    // exist, or each of the three folders gets its own error box.
    for (int i = 0; i < 3; ++i) {
        *variables[i] = m_appFolder + names[i] + QLatin1Char('/');
        if (QFileInfo(*variables[i]).isDir()) // a link to a folder counts as one
            continue;
        if (!QDir().mkdir(*variables[i]))
            m_errors->showErrorBox(QStringLiteral("Cannot Create Folder: \r\r") + *variables[i] +
                                   QStringLiteral("\r\rThis folder is essential to the "
                                                  "function of Brevanto DI\rPlease ensure "
                                                  "that the application folder has "
                                                  "write-access."));
    }
}

void PlaySession::createServerLinks()
{
    // All four links share the event log, the watchdog timings and the error reporter, but only
    // the primary one is connected to the runner, the report and the settings below.
    for (auto &link : m_serverLinks)
        link = new ServerLink(m_eventLog, this, m_watchdogTimings, m_errors);
    ServerLink *link = primaryLink();
    connect(
        link, &ServerLink::acknowledgementReceived, this,
        [this](const QString &acknowledgement) { m_runner.takeAcknowledgement(acknowledgement); });
    // The link says how each send went before sendToServer() returns.
    connect(link, &ServerLink::commandSent, this, [this] {
        // Null when the link sends something outside sendToServer(); there is then no caller to
        // tell.
        if (m_sendOutcome)
            *m_sendOutcome = true;
    });
    connect(link, &ServerLink::connectionChanged, this,
            [this](bool connected) { m_report.connectionChanged(connected); });
    connect(link, &ServerLink::serverStoppedReading, this,
            [this](qint64, const QString &statusText) { Q_EMIT statusLine(statusText); });
    // Address, port and on/off state are read when the signal arrives, and the link is switched
    // before primaryLinkSwitched() tells anyone.
    connect(m_settings, &LiveSettings::connectionApplied, this, [this, link] {
        link->switchConnection(m_settings->address(), m_settings->port(), 0,
                               m_settings->connectionOn());
        Q_EMIT primaryLinkSwitched();
    });
}

void PlaySession::startUp()
{
    if (m_startedUp)
        return;
    m_eventLog->enable(m_eventFolder, EventLog::KeptDays, EventLog::CleanUpEveryHours, true);
    // Set before the signal, so a slot that calls startUp() again returns at once and startedUp()
    // is already true there.
    m_startedUp = true;
    Q_EMIT startUpDone();
}

void PlaySession::startPlayList(std::optional<int> index)
{
    // Noted before the runner starts, so that the startSettled handler finds the right value
    // however soon it is called.
    m_startIndexGiven = index.has_value();
    m_runner.startInBackground(index);
}

void PlaySession::tellSamplePlayList()
{
    // An installed copy starts with an empty per-user folder: the first Play that finds no list
    // there says, after the box, where the package keeps a sample one.
    if (m_runner.active() || m_sampleTold || m_samplePlayList.isEmpty())
        return;
    // A start that failed although the list exists gets no hint, and m_sampleTold stays false, so
    // a later Play can still give it.
    const QString path = playListPath();
    if (QFileInfo(path).isFile() || !QFileInfo(m_samplePlayList).isFile())
        return;
    m_sampleTold = true;
    Q_EMIT statusLine(SessionPhrases::samplePlayList(m_samplePlayList, path));
}

// For a program in /usr/bin the path is cleaned from /usr/bin/../share/... to
// /usr/share/brevanto-di/sample_playlist.txt. Needs the application object, which knows the
// program's folder.
QString PlaySession::defaultSamplePlayList()
{
    // Where the package puts it beside the program: <prefix>/bin and <prefix>/share.
    const QString path =
        QDir::cleanPath(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/brevanto-di/sample_playlist.txt"));
    return QFileInfo(path).isFile() ? path : QString();
}

void PlaySession::stopPlayList()
{
    m_runner.stopPlayList();
    Q_EMIT playStopped();
}

PlayListRunner::StartOutcome PlaySession::playFromLine(int index)
{
    return m_runner.playFromLine(index);
}

void PlaySession::startReplay(std::unique_ptr<LineSchedule> schedule)
{
    // The runner lets go of the old schedule first.
    m_runner.startReplay(schedule.get());
    // The runner was given a bare pointer, so the session has to own the schedule. This assignment
    // destroys the previous one, which the runner must no longer be using.
    m_schedule = std::move(schedule);
}

QJsonObject PlaySession::replayReport() const
{
    if (!m_schedule)
        return {};
    // Lateness is kept in microseconds and reported in milliseconds; dividing as double keeps the
    // fraction, so 12500 becomes 12.5.
    QJsonObject json{{QStringLiteral("commands"), double(m_schedule->size())},
                     {QStringLiteral("replayLate"), double(m_replayLate)},
                     {QStringLiteral("replayLateMaxMs"), double(m_replayLateMaxUs) / 1000}};
    // Only a ReplaySchedule has a speed; for another kind of schedule the key is left out.
    if (const auto *replay = dynamic_cast<const ReplaySchedule *>(m_schedule.get()))
        json.insert(QStringLiteral("speed"), replay->speed());
    return json;
}

PlayListRunner::ChosenLineStart PlaySession::playFromChosenLine(int index, const QString &text)
{
    return m_runner.playFromChosenLine(index, text);
}

void PlaySession::attachTrace(TraceWriter &trace)
{
    // With the trace as context object, the connection ends by itself when the trace is destroyed.
    // Attaching the same trace twice would record everything twice.
    connect(&m_runner, &PlayListRunner::lineOutcome, &trace,
            [&trace](const LineOutcome &outcome) { trace.record(outcome); });
    connect(primaryLink(), &ServerLink::connectionChanged, &trace, [&trace](bool connected) {
        trace.record(connected ? TraceWriter::Event::Connected : TraceWriter::Event::Disconnected);
    });
}

// --- PlayListHost -------------------------------------------------------------------------

bool PlaySession::serverConnected()
{
    return primaryLink()->isConnected();
}

bool PlaySession::sendToServer(const QString &command)
{
    bool sent = false;
    // Sends can nest, so the outer send's pointer is put aside and restored afterwards. If send B
    // runs inside send A, B's commandSent sets B's flag, and a later one for A still finds A's.
    // Without the restore, the pointer would outlive the local it points to.
    bool *const outer = std::exchange(m_sendOutcome, &sent);
    primaryLink()->sendToServer(command);
    m_sendOutcome = outer;
    // Still false when the link returned without signalling commandSent.
    return sent;
}

int PlaySession::playListIntervalSeconds()
{
    // Read from the live settings at each call, so a changed interval counts from the next time
    // the runner asks.
    return m_settings->intervalSeconds();
}

bool PlaySession::waitForAcknowledgement()
{
    return m_settings->waitForAcknowledgement();
}
