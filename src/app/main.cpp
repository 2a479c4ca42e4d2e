// Brevanto DI: replays a play list of election command lines to an election server.

// The lambdas connected here capture main()'s locals by reference: those live until main()
// returns, after the event loop that runs the lambdas has ended.
// clazy:excludeall=lambda-in-connect

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/orderly_exit.h"
#include "app/startup.h"
#include "app/verdict_output.h"
#include "core/play_session.h"
#include "eventlog/event_log.h"
#include "feeds/feeds_run.h"
#include "platform/failure.h"
#include "platform/safe_write.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "playlist/playlist_check.h"
#include "playlist/recorded_run.h"
#include "playlist/recording_check.h"
#include "playlist/replay_schedule.h"
#include "playlist/trace_writer.h"
#include "settings/live_settings.h"
#include "version.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QJsonDocument>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

void printTo(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void describeProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto_DI"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brevanto_DI"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BREVANTO_FILE_VERSION));
}

// No window, no network: the check only reads the file.
int checkPlayList(int argc, char *argv[], const CommandLine &line)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QString unreadable;
    // A recording is told from a play list by its content.
    const int status =
        RecordedRun::detectFile(line.checkFile) != RecordedRun::Format::None
            ? RecordingCheck::checkFiles({line.checkFile}, line.json, line.minGapMs, out)
            : checkPlayListFile(line.checkFile, line.json, out, &unreadable,
                                line.rehearsal.checkWaitAck);
    out.flush();
    if (!unreadable.isEmpty())
        printTo(stderr, commandLineError(unreadable) + QLatin1Char('\n'));
    return status;
}

// Feeds 2..N play what feed 1 has just loaded (or the recording it replays), by the settings
// it plays by now, each with feed 1's acknowledgement timeout.
FeedPlan feedPlanFor(const PlaySession &session, const LiveSettings &settings,
                     const CommandLine &line, std::shared_ptr<const LineSchedule> schedule = {})
{
    FeedPlan plan;
    plan.lines = session.playList();
    plan.schedule = std::move(schedule);
    plan.acknowledgementTimeoutMs = session.runner().acknowledgementTimeoutMs();
    plan.address = settings.address();
    plan.port = settings.port();
    plan.intervalMs = settings.intervalSeconds() * 1000;
    plan.waitForAcknowledgement = settings.waitForAcknowledgement();
    plan.firstTickMs = PlayListRunner::FirstTickMs;
    plan.startIndex = qMax(0, line.startLine - 1);
    plan.feeds = line.feeds;
    return plan;
}

QString lines(qint64 count, const char *one, const char *many)
{
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// What a run's exit status 3 stands for, besides its report.
struct Shortfall
{
    bool playListFailed = false; // Play was pressed and did not start
    bool neverPressed = false;   // the run ended before Play could be pressed
    QString lastBoxText;         // the latest message box, which held start-up up
    qint64 eventLogLinesLost = 0;

    bool any(const RunReport &report) const
    {
        return playListFailed || neverPressed || eventLogLinesLost > 0 || !report.allSent();
    }
};

QString eventLogLoss(qint64 lost)
{
    return lines(lost, "event log line was", "event log lines were") + QStringLiteral(" lost");
}

// Why not every line due went out, for the one line a run that falls short leaves on stderr.
QString shortfallOf(const RunReport &report, const Shortfall &shortfall)
{
    if (shortfall.neverPressed) {
        QString why = shortfall.lastBoxText.isEmpty()
                          ? QStringLiteral("the play list never started: the program closed "
                                           "before start-up was done")
                          : QStringLiteral("the play list never started: ") +
                                shortfall.lastBoxText.simplified(); // the box's breaks, blanks
        if (shortfall.eventLogLinesLost > 0)
            why += QStringLiteral("; ") + eventLogLoss(shortfall.eventLogLinesLost);
        return why;
    }
    if (shortfall.playListFailed) {
        const QString path =
            QDir(chooseApplicationFolder()).filePath(PlayListRunner::PlayListFileName);
        return QFileInfo::exists(path) ? QStringLiteral("the play list %1 could not be read "
                                                        "(the event log says why)")
                                             .arg(path)
                                       : QStringLiteral("the play list %1 was not found").arg(path);
    }
    QStringList why;
    if (report.linesNotConnected() > 0)
        why.append(lines(report.linesNotConnected(), "line was", "lines were") +
                   QStringLiteral(" due while not connected"));
    if (report.linesNotSent() > 0)
        why.append(lines(report.linesNotSent(), "line", "lines") +
                   QStringLiteral(" could not be sent"));
    if (report.linesMissed() > 0)
        why.append(lines(report.linesMissed(), "line was", "lines were") +
                   QStringLiteral(" due while the program was held up, and skipped"));
    if (report.linesAwaitingAcknowledgement() > 0)
        why.append(lines(report.linesAwaitingAcknowledgement(), "line", "lines") +
                   QStringLiteral(" still waited for the server's \"*\" at the end"));
    if (report.acknowledgementTimeouts() > 0)
        why.append(lines(report.acknowledgementTimeouts(), "line", "lines") +
                   QStringLiteral(" got no \"*\" within --ack-timeout"));
    if (shortfall.eventLogLinesLost > 0)
        why.append(eventLogLoss(shortfall.eventLogLinesLost));
    if (why.isEmpty())
        why.append(QStringLiteral("not every line played was sent"));
    return why.join(QStringLiteral("; "));
}

void reportShortfall(const RunReport &report, const Shortfall &shortfall)
{
    printTo(stderr, commandLineError(QStringLiteral("exit status 3: ") +
                                     shortfallOf(report, shortfall) + QLatin1Char('\n')));
}

// 0 when the report was written and every line due went out, 3 when a line due did not, the
// play list could not be read or never started playing, or event log lines were lost, 4 when
// the file could not be written.
// A replay's own figures go under "replay".
int writeRunReport(const RunReport &report, const CommandLine &line, const Shortfall &shortfall,
                   const QJsonObject &replay, const FeedsRun *feeds = nullptr)
{
    const bool notPlayed = shortfall.playListFailed || shortfall.neverPressed;
    QJsonObject json = report.toJson();
    if (!replay.isEmpty())
        json.insert(QStringLiteral("replay"), replay);
    if (feeds)
        json.insert(QStringLiteral("feeds"), feeds->toJson(report, replay));
    if (line.play)
        json.insert(QStringLiteral("playListLoaded"), !notPlayed);
    if (notPlayed)
        json.insert(QStringLiteral("allSent"), false);
    json.insert(QStringLiteral("eventLogLinesLost"), shortfall.eventLogLinesLost);
    QString why;
    if (!writeFileSafely(line.reportFile, QJsonDocument(json).toJson(), &why)) {
        printTo(stderr, commandLineError(QStringLiteral("cannot write the run report to %1: %2\n")
                                             .arg(line.reportFile, why)));
        return 4;
    }
    if (!shortfall.any(report) && (!feeds || feeds->allSent(report)))
        return 0;
    if (shortfall.any(report))
        reportShortfall(report, shortfall);
    else
        printTo(stderr, commandLineError(QStringLiteral("exit status 3: a feed after the first "
                                                        "did not send every line due (the "
                                                        "report's feeds say which)\n")));
    return 3;
}

} // namespace

int main(int argc, char *argv[])
{
    silenceHarmlessQtMessages();
    describeProgram();

    // The whole command line is checked before anything needs a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Error:
        printTo(stderr, line.error + QLatin1Char('\n') + commandLineTryHelp());
        return 2;
    case CommandLine::Action::Help: {
        QCoreApplication application(argc, argv);
        printTo(stdout, commandLineHelp());
        return 0;
    }
    case CommandLine::Action::Version:
        printTo(stdout, commandLineVersion());
        return 0;
    case CommandLine::Action::Check:
        return checkPlayList(argc, argv, line);
    case CommandLine::Action::Run:
        break;
    }

    // From here on a termination signal closes the program the way File, Exit does.
    OrderlyExit::catchTerminationSignals();
    const QString applicationFolder = chooseApplicationFolder();
    if (line.startLine > 0) {
        const QString playList = QDir(applicationFolder).filePath(PlayListRunner::PlayListFileName);
        if (const std::optional<QString> error = checkStartLine(line.startLine, playList)) {
            printTo(stderr, *error + QLatin1Char('\n'));
            return 2;
        }
    }

    // Like the trace, a report that could not be written is known before the run, not after.
    if (!line.reportFile.isEmpty()) {
        QString why;
        if (!canWriteFileSafely(line.reportFile, &why)) {
            printTo(stderr,
                    commandLineError(QStringLiteral("cannot write the run report to %1: %2\n")
                                         .arg(line.reportFile, why)));
            return 4;
        }
    }
    if (!line.rehearsal.junitFile.isEmpty()) {
        QString why;
        if (!canWriteFileSafely(line.rehearsal.junitFile, &why)) {
            printTo(stderr,
                    commandLineError(QStringLiteral("cannot write the JUnit file to %1: %2\n")
                                         .arg(line.rehearsal.junitFile, why)));
            return 4;
        }
    }

    // A replay's commands are read before anything starts; a trace's text is its play list's.
    std::unique_ptr<ReplaySchedule> replay;
    if (!line.replayFiles.isEmpty()) {
        RecordedRun run;
        QString why;
        WholeFile playList;
        if (run.load(line.replayFiles, &why) && run.format() == RecordedRun::Format::Trace) {
            const QString path = QDir(applicationFolder).filePath(PlayListRunner::PlayListFileName);
            try {
                const TextLines lines = TextLines::readFile(path, playList);
                if (playList.status != WholeFile::Status::Read)
                    why = QStringLiteral("cannot read %1 for the trace's lines: %2")
                              .arg(path, playList.problem());
                else
                    run.resolveLines(lines, &why);
            } catch (const Failure &failure) {
                why = failure.message();
            }
        }
        if (!why.isEmpty()) {
            printTo(stderr,
                    commandLineError(QStringLiteral("--replay: ") + why + QLatin1Char('\n')));
            return 2;
        }
        replay = std::make_unique<ReplaySchedule>(std::move(run), line.speed);
    }

    // Played with no display to show a window on, nobody can attend the run: it needs no
    // window, no platform plugin and no message box (their texts go to standard error).
    const bool windowless = (line.play || replay) && !displayAvailable(arguments);
    const std::unique_ptr<QCoreApplication> application =
        windowless ? std::make_unique<QCoreApplication>(argc, argv)
                   : std::make_unique<QApplication>(argc, argv);
    if (!windowless)
        keepToolkitThreads(); // before the first paint asks for them
    // A run that shows its windows to nobody leaves their stored placements as they were.
    PlacementStore::setWindowsSeen(PlacementStore::platformShowsWindows());
    // Armed before anything can open a box.
    OrderlyExit orderlyExit;
    if (windowless)
        orderlyExit.setWindowless();
    orderlyExit.watchTerminationSignals();
    if (line.quitAfterMs > 0)
        orderlyExit.beginAfter(line.quitAfterMs);

    TraceWriter trace;
    if (!line.traceFile.isEmpty()) {
        QString why;
        if (!trace.open(line.traceFile, &why)) {
            printTo(
                stderr,
                commandLineError(
                    QStringLiteral("cannot write the trace to %1: %2\n").arg(line.traceFile, why)));
            return 5;
        }
    }

    MessageBoxReporter messageBoxes;
    if (!windowless) {
        // Desktop shells match the window to the installed desktop entry by this name.
        QGuiApplication::setDesktopFileName(QStringLiteral(BREVANTO_APP_ID));
        applyVisualStyle(*static_cast<QApplication *>(application.get()), &messageBoxes);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/brevanto_di.svg")));
    }

    Program program(applicationFolder, {}, windowless ? nullptr : &messageBoxes,
                    windowless ? Program::Face::Headless : Program::Face::Windows);
    PlaySession *session = program.session.get();
    if (!line.traceFile.isEmpty())
        session->attachTrace(trace);
    // The command line wins over the settings file's [Rehearsal] key, read at start-up.
    if (line.rehearsal.ackTimeoutMs > 0)
        session->setAcknowledgementTimeoutMs(line.rehearsal.ackTimeoutMs);

    // Feeds 2..N of --feeds; a shown window's thread serves none of their sockets.
    FeedsRun feeds(program.eventLog.get(), line.traceFile.isEmpty() ? nullptr : &trace,
                   windowless ? FeedsRun::Thread::Caller : FeedsRun::Thread::Own);
    if (line.feeds > 1)
        trace.setDefaultFeed(1);
    // Stop Events stops every feed; a later Play plays feed 1 alone.
    QObject::connect(session, &PlaySession::playStopped, &feeds, &FeedsRun::stop);

    // The exit does not wait for a list still being read, nor play it once it is in.
    QObject::connect(&orderlyExit, &OrderlyExit::begun, session,
                     [session] { session->dropPlayListLoad(); });
    bool playListFailed = false;
    bool pressed = false;
    bool settled = false; // the press's start came to an end, played or not
    if (line.play) {
        const bool unattended = !line.reportFile.isEmpty() || line.rehearsal.wantsVerdict();
        // Pressed once logging is on, so the run's first lines reach the event log too.
        QObject::connect(
            session, &PlaySession::startUpDone, session,
            [&, session, unattended] {
                // Start-up that ends in the exit (its boxes closed by it) does not start playing
                // on the way out.
                if (orderlyExit.hasBegun())
                    return;
                pressed = true;
                // With a report to write nobody waits at the boxes of a play list that cannot
                // be read. They open once the list is in, so the check runs from their own
                // event loop; after a good start it finds the list playing.
                if (unattended) {
                    QObject::connect(
                        session, &PlaySession::playListReadIn, session,
                        [&, session] {
                            QTimer::singleShot(0, session, [&, session] {
                                if (!session->playing()) {
                                    playListFailed = true;
                                    orderlyExit.begin();
                                }
                            });
                        },
                        Qt::SingleShotConnection);
                }
                QObject::connect(
                    session, &PlaySession::playStartSettled, session,
                    [&, session](bool started) {
                        settled = true;
                        if (!started)
                            playListFailed = true;
                        else if (line.feeds > 1)
                            feeds.start(feedPlanFor(*session, *program.settings, line));
                    },
                    Qt::SingleShotConnection);
                session->startPlayList(line.startLine > 0 ? std::optional<int>(line.startLine - 1)
                                                          : std::nullopt);
            },
            Qt::QueuedConnection);
    }
    // A replay's feeds 2..N each play a copy of the schedule on the feeds' thread.
    int replaysPlaying = line.feeds > 1 ? 2 : 1; // feed 1, and feeds 2..N as one
    if (replay) {
        std::shared_ptr<const LineSchedule> feedsSchedule;
        if (line.feeds > 1)
            feedsSchedule = std::make_shared<const ReplaySchedule>(*replay);
        QObject::connect(
            session, &PlaySession::startUpDone, session,
            [&, session, feedsSchedule] {
                session->startReplay(std::move(replay));
                if (line.feeds > 1)
                    feeds.start(feedPlanFor(*session, *program.settings, line, feedsSchedule));
            },
            Qt::QueuedConnection);
        // A replay ends after its last line, as the recorded run did: every feed's.
        const auto replayFinished = [&replaysPlaying, &orderlyExit] {
            if (--replaysPlaying == 0)
                orderlyExit.begin();
        };
        QObject::connect(session, &PlaySession::replayFinished, session, replayFinished);
        QObject::connect(&feeds, &FeedsRun::replaysFinished, session, replayFinished);
    }
    program.start();
    orderlyExit.setMainWindow(program.mainWindow.get());

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    QElapsedTimer runTime;
    runTime.start();
    const int status = application->exec();
    feeds.stop();
    const int traceStatus =
        !line.traceFile.isEmpty() && (!trace.finish() || trace.failed()) ? 5 : 0;
    const double seconds = double(runTime.elapsed()) / 1000.0;
    // The event log is written first, so that the report can count what it lost; what the
    // writer still keeps after the exit's bound is lost as well.
    program.shutdown();
    Shortfall shortfall;
    // A run that ended while its list was still being read did not play it.
    shortfall.playListFailed = playListFailed || (pressed && !settled);
    shortfall.neverPressed = line.play && !pressed;
    shortfall.lastBoxText = messageBoxes.lastText();
    shortfall.eventLogLinesLost = program.eventLog->lostLines() + program.eventLog->heldLines();
    const int reportStatus =
        line.reportFile.isEmpty()
            ? 0
            : writeRunReport(session->report(), line, shortfall, session->replayReport(),
                             line.feeds > 1 ? &feeds : nullptr);
    const bool played = !shortfall.playListFailed && !shortfall.neverPressed;
    const int verdictStatus =
        line.rehearsal.wantsVerdict()
            ? finishVerdict(line.feeds > 1 ? feeds.reports(session->report())
                                           : QList<const RunReport *>{&session->report()},
                            line.rehearsal, played, startedAt, seconds, !line.reportFile.isEmpty())
            : 0;
    if (reportStatus == 4 || verdictStatus == 4)
        return 4;
    if (traceStatus)
        return traceStatus;
    if (verdictStatus)
        return verdictStatus;
    if (reportStatus)
        return reportStatus;
    // Without a report, a run asked to play that never did says so all the same.
    if (line.play && !played) {
        reportShortfall(session->report(), shortfall);
        return 3;
    }
    return status;
}
