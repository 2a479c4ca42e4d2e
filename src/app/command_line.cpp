/*
 * Turns the program's arguments into a CommandLine, or into one prefixed error line, and supplies
 * the help, hint and version texts. parseCommandLine strips the options Qt takes for itself,
 * parses the rest against the Options set, settles help and version, and then checks values and
 * combinations, returning at the first mistake. The same Options set serves the parser and the
 * help text, so the two cannot drift apart. checkStartLine stands apart: it needs the play list's
 * path and is called after parsing, once --start-line has given a number.
 */
#include "command_line.h"

#include "feeds/feed_plan.h"
#include "platform/failure.h"
#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "version.h"

#include <QCommandLineParser>
#include <cmath>

namespace {

constexpr QLatin1String ProgramName("Brevanto_DI");

// Options QGuiApplication and QApplication take out of argv for themselves; they are not
// ours to reject.
bool isQtOption(const QString &argument, bool *takesValue)
{
    // The value of these may be the next argument, which the caller then has to skip as well.
    static const QStringList withValue{QStringLiteral("platform"),
                                       QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"),
                                       QStringLiteral("plugin"),
                                       QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("geometry"),
                                       QStringLiteral("qwindowtitle"),
                                       QStringLiteral("title"),
                                       QStringLiteral("qwindowicon"),
                                       QStringLiteral("icon"),
                                       QStringLiteral("session"),
                                       QStringLiteral("display"),
                                       QStringLiteral("name"),
                                       QStringLiteral("style"),
                                       QStringLiteral("stylesheet"),
                                       QStringLiteral("visual")};
    // Switches that stand alone: the argument after one of them is looked at in its own right.
    static const QStringList withoutValue{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                          QStringLiteral("nograb"),  QStringLiteral("dograb"),
                                          QStringLiteral("sync"),    QStringLiteral("testability")};
    // A lone "-" carries no name, so it is left to our own parser.
    if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
        return false;
    // One dash or two make no difference: "-platform" and "--platform" both give "platform".
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    // In "platform=offscreen" the '=' is at index 8, so left(8) gives "platform" to look up.
    if (equals >= 0) {
        *takesValue = false; // the value is part of this argument
        return withValue.contains(name.left(equals));
    }
    if (withValue.contains(name)) {
        *takesValue = true;
        return true;
    }
    *takesValue = false;
    return withoutValue.contains(name) || name.startsWith(QStringLiteral("qmljsdebugger="));
}

// Copies the arguments in order, without those isQtOption recognises. Index 0, the program, is
// kept whatever it looks like, because QCommandLineParser::parse expects it there. {prog,
// -platform, offscreen, --play} becomes {prog, --play}.
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // The "--" is copied too, so that the parser also stops looking for options there. What
        // follows counts as positional, which parseCommandLine refuses unless help or version was
        // asked for.
        if (i > 0 && arguments[i] == QStringLiteral("--")) {
            ours += arguments.mid(i); // after "--" nothing is an option
            break;
        }
        bool takesValue = false;
        if (i > 0 && isQtOption(arguments[i], &takesValue)) {
            // Without this step the "offscreen" of "-platform offscreen" would stay behind and be
            // refused as a positional argument. If the value is missing at the end, i merely
            // passes the size and the loop ends.
            if (takesValue)
                ++i;
            continue;
        }
        ours.append(arguments[i]);
    }
    return ours;
}

// The option objects are both the definitions handed to the parser and the keys for isSet, value
// and values afterwards, which keeps each spelling in one place. An option built with a value
// name, such as "n" or "file", takes a value; the others are switches.
struct Options
{
    QCommandLineOption play{QStringLiteral("play"),
                            QStringLiteral("Press \"Play Events\" once start-up is done.")};
    QCommandLineOption startLine{
        QStringLiteral("start-line"),
        QStringLiteral("With --play: start from play list line <n> (1 is the first) instead of "
                       "the first."),
        QStringLiteral("n")};
    QCommandLineOption quitAfter{
        QStringLiteral("quit-after"),
        QStringLiteral("Close the program in the orderly way after <seconds> (fractions allowed): "
                       "open message boxes are closed, the placement saved, the event log "
                       "written."),
        QStringLiteral("seconds")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("Write the run report as JSON to <file> at orderly exit. Exit status 0 "
                       "when every line due was sent (and acknowledged where waited for), 3 "
                       "when not or when the play list could not be read, 4 when <file> could "
                       "not be written."),
        QStringLiteral("file")};
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QStringLiteral("Write one JSON object per line sent, not sent, acknowledged, follow-up, "
                       "connect and disconnect to <file>. Exit status 5 when a write failed."),
        QStringLiteral("file")};
    QCommandLineOption check{
        QStringLiteral("check"),
        QStringLiteral("Check the play list <file> the way Play reads it and print what would "
                       "change or stall on the wire; no window, no network. Exit status 0 "
                       "nothing to report, 1 warnings, 2 the file cannot be read."),
        QStringLiteral("file")};
    // The limit in this text is written out, while parseCommandLine checks against
    // FeedPlan::MaxFeeds: a change of that constant needs a change here.
    QCommandLineOption feeds{
        QStringLiteral("feeds"),
        QStringLiteral("With --play or --replay: play the list (or the recording) on <n> "
                       "connections at once (1 to 2000), their first lines spread evenly over "
                       "one interval; feed 1 is the usual one, the event log marks the others' "
                       "lines \"[feed K] \"."),
        QStringLiteral("n")};
    QCommandLineOption replay{
        QStringLiteral("replay"),
        QStringLiteral("Play the commands of a recorded run with the gaps they had, instead of the "
                       "play list, and end after the last: <file> is an event log of this "
                       "program or a --trace file (its lines are taken from the play list). "
                       "A folder stands for its event logs in date order; repeat the option "
                       "for several files."),
        QStringLiteral("file")};
    QCommandLineOption speed{
        QStringLiteral("speed"),
        QStringLiteral("With --replay: divide the recorded gaps by <x> (default 1)."),
        QStringLiteral("x")};
    QCommandLineOption minGap{
        QStringLiteral("min-gap-ms"),
        QStringLiteral("With --check of a recording: the --speed that gives the server at least "
                       "<n> ms between commands."),
        QStringLiteral("n")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("With --check: print the check as JSON.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    RehearsalOptionSet rehearsal;
    // The name Qt programs know for the full help; this program's help is all there is.
    QCommandLineOption helpAll{QStringLiteral("help-all"), QStringLiteral("Show the help.")};

    // An option added to the struct has to be registered here as well, or the parser refuses it as
    // unknown. The order of the list is the order in the help text.
    void addTo(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
        // Makes "-play" mean "--play"; by default Qt would read it as the short options p, l, a
        // and y.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const QCommandLineOption *option :
             {&play, &startLine, &quitAfter, &report, &trace, &feeds, &check, &json, &replay,
              &speed, &minGap, &help, &version})
            parser.addOption(*option);
        rehearsal.addTo(parser);
        // A copy, because this method is const and the flag has to be set before registering. The
        // parser looks options up by name, so the unflagged helpAll member still works as the key
        // for isSet.
        QCommandLineOption hidden = helpAll;
        hidden.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(hidden);
    }
};

// Milliseconds, or 0 when text is not a number of seconds the timer can hold.
qint64 quitAfterMilliseconds(const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > double(CommandLine::MaxQuitAfterSeconds))
        return 0;
    // Rounds to the nearest: "1.5" gives 1500 and "0.001" gives 1. A positive value under half a
    // millisecond, such as "0.0004", gives 0 and is refused by the caller like text that is no
    // number.
    return std::llround(seconds * 1000);
}

// Starts from a fresh CommandLine, so that no values read before the mistake travel along with the
// error.
CommandLine failed(const QString &message)
{
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = commandLineError(message);
    return line;
}

} // namespace

QString commandLineError(const QString &message)
{
    return ProgramName + QStringLiteral(": ") + message;
}

// The order of the checks decides which mistake is reported, since the first one returns. Numeric
// options are converted only when given; otherwise the defaults of CommandLine stand.
CommandLine parseCommandLine(const QStringList &arguments)
{
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    // parse, unlike process, neither prints nor exits, so a mistake comes back to the caller as a
    // result.
    if (!parser.parse(withoutQtOptions(arguments)))
        return failed(parser.errorText());

    CommandLine line;
    // Comes before the checks of values, so "--help --feeds 0" shows the help. An unknown option
    // has already failed above, even next to --help.
    if (parser.isSet(options.help) || parser.isSet(options.helpAll)) {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (parser.isSet(options.version)) {
        line.action = CommandLine::Action::Version;
        return line;
    }
    if (!parser.positionalArguments().isEmpty())
        return failed(QStringLiteral("Unexpected argument '%1'; the program takes options only.")
                          .arg(parser.positionalArguments().constFirst()));

    // Given twice, only the last value would count, and the first would be dropped unsaid.
    for (const QCommandLineOption *option :
         {&options.report, &options.trace, &options.check, &options.quitAfter, &options.startLine,
          &options.speed, &options.minGap}) {
        // values() lists every occurrence, where value() would return just the last. --replay is
        // left out of this list because repeating it is how several recordings are given.
        if (parser.values(*option).size() > 1)
            return failed(
                QStringLiteral("--%1 is given more than once.").arg(option->names().constFirst()));
    }
    for (const QCommandLineOption *option :
         {&options.report, &options.trace, &options.check, &options.replay}) {
        // "--report=" counts as set but has an empty value, which main would take for an option
        // not given. QString compares null and empty as equal, so contains finds both, and for
        // --replay it finds an empty name among several.
        if (parser.isSet(*option) && parser.values(*option).contains(QString()))
            return failed(
                QStringLiteral("--%1 needs a file name.").arg(option->names().constFirst()));
    }

    // None of these needs an isSet test: value() is empty and values() has no entries for an
    // option left out.
    line.play = parser.isSet(options.play);
    line.reportFile = parser.value(options.report);
    line.traceFile = parser.value(options.trace);
    line.checkFile = parser.value(options.check);
    line.json = parser.isSet(options.json);
    line.replayFiles = parser.values(options.replay);

    // Has to come before the --check branch, which returns and would leave minGapMs at 0.
    if (parser.isSet(options.minGap)) {
        const QString text = parser.value(options.minGap);
        bool ok = false;
        line.minGapMs = text.toLongLong(&ok, 10);
        // The upper limit is 2147483 * 1000 = 2147483000, worked out in qint64.
        if (!ok || line.minGapMs < 1 || line.minGapMs > CommandLine::MaxQuitAfterSeconds * 1000)
            return failed(
                QStringLiteral("--min-gap-ms takes a number of milliseconds from 1, not '%1'.")
                    .arg(text));
        if (!parser.isSet(options.check))
            return failed(QStringLiteral("--min-gap-ms goes with --check FILE."));
    }

    // take is told whether this is a check and whether anything is played, and any text it returns
    // ends the parsing as an error. It runs before the --check branch returns because
    // checkPlayList in main reads line.rehearsal too.
    if (const QString error =
            options.rehearsal.take(parser, parser.isSet(options.check),
                                   line.play || !line.replayFiles.isEmpty(), &line.rehearsal);
        !error.isEmpty())
        return failed(error);

    // A check plays nothing, so the options of a run are refused here instead of being silently
    // ignored. --json and --min-gap-ms pass, and the rehearsal options were judged above. From
    // here on the code deals with runs alone.
    if (parser.isSet(options.check)) {
        for (const QCommandLineOption *option :
             {&options.play, &options.startLine, &options.quitAfter, &options.report,
              &options.trace, &options.feeds, &options.replay, &options.speed}) {
            if (parser.isSet(*option))
                return failed(QStringLiteral("--check cannot be combined with --%1.")
                                  .arg(option->names().constFirst()));
        }
        line.action = CommandLine::Action::Check;
        return line;
    }
    // Reached only without --check, so --json would have nothing to act on.
    if (line.json)
        return failed(QStringLiteral("--json goes with --check FILE."));

    if (parser.isSet(options.quitAfter)) {
        const QString text = parser.value(options.quitAfter);
        // 0 also stands for not given, so a refused value has to end in an error: passed on, it
        // would start a run with no time limit.
        line.quitAfterMs = quitAfterMilliseconds(text);
        if (line.quitAfterMs <= 0)
            return failed(QStringLiteral("--quit-after takes a number of seconds from 0.001 to "
                                         "%1, not '%2'.")
                              .arg(CommandLine::MaxQuitAfterSeconds)
                              .arg(text));
    }

    if (parser.isSet(options.feeds)) {
        const QString text = parser.value(options.feeds);
        bool ok = false;
        line.feeds = text.toInt(&ok, 10);
        // The typed text is filled in last, so that a '%1' inside it is not taken for a place
        // marker.
        if (!ok || line.feeds < 1 || line.feeds > FeedPlan::MaxFeeds)
            return failed(QStringLiteral("--feeds takes a number of feeds from 1 to %1, not '%2'.")
                              .arg(FeedPlan::MaxFeeds)
                              .arg(text));
        if (!line.play && line.replayFiles.isEmpty())
            return failed(QStringLiteral("--feeds goes with --play or --replay FILE."));
    }
    if (parser.isSet(options.speed)) {
        const QString text = parser.value(options.speed);
        bool ok = false;
        line.speed = text.toDouble(&ok);
        if (!ok || !std::isfinite(line.speed) || line.speed <= 0)
            return failed(QStringLiteral("--speed takes a number above 0, not '%1'.").arg(text));
        if (line.replayFiles.isEmpty())
            return failed(QStringLiteral("--speed goes with --replay FILE."));
    }
    // main connects the start of a play list and of a replay separately to startUpDone, so with
    // both given the one session would be told to start twice.
    if (!line.replayFiles.isEmpty() && line.play)
        return failed(QStringLiteral("--replay plays instead of --play: give one of them."));

    if (parser.isSet(options.startLine)) {
        const QString text = parser.value(options.startLine);
        bool ok = false;
        line.startLine = text.toInt(&ok, 10);
        if (!ok || line.startLine < 1)
            return failed(
                QStringLiteral("--start-line takes a line number from 1, not '%1'.").arg(text));
        if (!line.play)
            return failed(QStringLiteral("--start-line goes with --play."));
    }
    // action still has its default, Run.
    return line;
}

// Fills a parser that never parses anything, just for its option list, and adds the exit statuses
// by hand. Those repeat what main returns and the order in which it tests them, so a change there
// needs a change here.
QString commandLineHelp()
{
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    QString help = parser.helpText();
    // Without an application object the parser cannot know the executable's name.
    help.replace(QStringLiteral("<executable_name>"), ProgramName);
    return help + QStringLiteral("\nExit status:\n"
                                 "  0  normal end\n"
                                 "  1  --check found warnings\n"
                                 "  2  command-line error, or --check cannot read the file, or\n"
                                 "     --replay holds no recording it can read\n"
                                 "  3  --report or --junit: a line due was not sent or\n"
                                 "     acknowledged, or event log lines were lost; --play: the\n"
                                 "     play list never started\n"
                                 "  4  --report or --junit could not be written (wins over 3, 5\n"
                                 "     and 6)\n"
                                 "  5  --trace could not be written (wins over 3 and 6)\n"
                                 "  6  a threshold was broken (--max-ack-ms, --max-missed,\n"
                                 "     --max-not-sent; wins over 3)\n");
}

// Brings its own line break, as commandLineVersion does, because main prints both texts as they
// are.
QString commandLineTryHelp()
{
    return QStringLiteral("Try '%1 --help' for more information.\n").arg(ProgramName);
}

QString commandLineVersion()
{
    return ProgramName + QLatin1Char(' ') + QStringLiteral(BREVANTO_FILE_VERSION) +
           QLatin1Char('\n');
}

std::optional<QString> checkStartLine(int startLine, const QString &playListPath)
{
    // Play reports a list it cannot read; only a readable one is counted here.
    WholeFile file;
    qsizetype lines = 0;
    // Reading can fail in two ways, by a thrown Failure or by a status other than Read. Both
    // return nullopt, which here means nothing to report, not that the line exists.
    try {
        lines = TextLines::readFile(playListPath, file).size();
    } catch (const Failure &) {
        return std::nullopt;
    }
    // Tested before lines is used: the count says nothing about a file that was not read.
    if (file.status != WholeFile::Status::Read)
        return std::nullopt;
    if (startLine <= lines)
        return std::nullopt;
    return commandLineError(
        QStringLiteral("--start-line %1 is beyond the last line of %2 (%3 %4).")
            .arg(startLine)
            .arg(playListPath)
            .arg(lines)
            .arg(lines == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}
