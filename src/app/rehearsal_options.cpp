/*
 * Defines the command-line options of a rehearsal, registers them with a parser and turns what was
 * parsed into a RehearsalOptions. The parser must get them through addTo() before it parses;
 * take() then reads them back and checks values and combinations. Both number helpers return -1
 * for text they refuse, which works because no accepted value is negative. The first problem found
 * ends take() with its message, and an empty text means success.
 */
#include "rehearsal_options.h"

#include "settings/rehearsal_settings.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cmath>

namespace {

// Each option here is built with a single name, so the first one is what the user typed, as in
// "--max-missed".
QString nameOf(const QCommandLineOption &option)
{
    return QStringLiteral("--") + option.names().constFirst();
}

// A count from 0, or -1.
qint64 count(const QString &text)
{
    // The conversion fails on empty text, on trailing characters and on a number too large for 64
    // bits. Zero is a valid limit, which is why failure needs a negative value.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

// Milliseconds from 0, or -1.
double milliseconds(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 ? value : -1;
}

} // namespace

// An option with a value name as its third argument expects a value; --wait-ack has none and is a
// plain flag.
RehearsalOptionSet::RehearsalOptionSet()
    : m_ackTimeout(QStringLiteral("ack-timeout"),
                   QStringLiteral("In acknowledgement mode, play on when no \"*\" came within "
                                  "<seconds> (fractions allowed) of a line, with one event-log "
                                  "line; counted as ackTimeouts in the report. Off by default; "
                                  "also [Rehearsal] AckTimeoutSeconds in Brevanto_DI.ini."),
                   QStringLiteral("seconds")),
      m_maxAckMs(QStringLiteral("max-ack-ms"),
                 QStringLiteral("With --play: exit status 6 when the 95th percentile of the "
                                "acknowledgement latency (of every feed's, with --feeds) exceeds "
                                "<p95> ms, or its maximum exceeds <max> ms."),
                 QStringLiteral("p95[,max]")),
      m_maxMissed(QStringLiteral("max-missed"),
                  QStringLiteral("With --play: exit status 6 when late ticks skipped more than "
                                 "<n> lines."),
                  QStringLiteral("n")),
      m_maxNotSent(QStringLiteral("max-not-sent"),
                   QStringLiteral("With --play: exit status 6 when more than <n> lines due did "
                                  "not go out (refused by the link or due while not "
                                  "connected)."),
                   QStringLiteral("n")),
      m_junit(QStringLiteral("junit"),
              QStringLiteral("With --play: write the verdict as JUnit XML to <file> at orderly "
                             "exit: a test case for the run, one per threshold and one per feed "
                             "of --feeds. Exit status 4 when it could not be written."),
              QStringLiteral("file")),
      m_waitAck(QStringLiteral("wait-ack"),
                QStringLiteral("With --check: check the list as played in acknowledgement "
                               "mode."))
{
}

void RehearsalOptionSet::addTo(QCommandLineParser &parser) const
{
    for (const QCommandLineOption *option :
         {&m_ackTimeout, &m_maxAckMs, &m_maxMissed, &m_maxNotSent, &m_junit, &m_waitAck})
        parser.addOption(*option);
}

// Values are written to options as they are read, so after an error some fields may already be
// changed and the caller should not use them.
QString RehearsalOptionSet::take(const QCommandLineParser &parser, bool check, bool play,
                                 RehearsalOptions *options) const
{
    // Given twice, only the last value would count, and the first would be dropped unsaid.
    for (const QCommandLineOption *option :
         {&m_ackTimeout, &m_maxAckMs, &m_maxMissed, &m_maxNotSent, &m_junit}) {
        // --wait-ack is left out here: a repeated flag has no value to lose.
        if (parser.values(*option).size() > 1)
            return QStringLiteral("%1 is given more than once.").arg(nameOf(*option));
    }
    // A check returns from this block, so play is not looked at and checkWaitAck is the one field
    // changed.
    if (check) {
        for (const QCommandLineOption *option :
             {&m_ackTimeout, &m_maxAckMs, &m_maxMissed, &m_maxNotSent, &m_junit}) {
            if (parser.isSet(*option))
                return QStringLiteral("--check cannot be combined with %1.").arg(nameOf(*option));
        }
        options->checkWaitAck = parser.isSet(m_waitAck);
        return QString();
    }
    if (parser.isSet(m_waitAck))
        return QStringLiteral("--wait-ack goes with --check FILE.");

    if (parser.isSet(m_ackTimeout)) {
        const QString text = parser.value(m_ackTimeout);
        options->ackTimeoutMs = RehearsalSettings::secondsToMs(text);
        // Zero in this field means the option was not given, so a given timeout has to come out
        // positive.
        if (options->ackTimeoutMs <= 0)
            return QStringLiteral("--ack-timeout takes a number of seconds from 0.001 to %1, "
                                  "not '%2'.")
                .arg(RehearsalSettings::MaxSeconds)
                .arg(text);
    }
    if (parser.isSet(m_maxAckMs)) {
        const QString text = parser.value(m_maxAckMs);
        const QStringList parts = text.split(QLatin1Char(','));
        const double p95 = milliseconds(parts.constFirst());
        // A missing maximum counts as 0 just to pass the test below; it is not stored. "250" sets
        // the p95 limit alone, "250,900" sets both, and "250," is refused because its empty second
        // part gives -1.
        const double max = parts.size() == 2 ? milliseconds(parts.at(1)) : 0;
        if (parts.size() > 2 || p95 < 0 || max < 0)
            return QStringLiteral("--max-ack-ms takes P95[,MAX] in milliseconds from 0, not "
                                  "'%1'.")
                .arg(text);
        options->thresholds.maxAckP95Ms = p95;
        if (parts.size() == 2)
            options->thresholds.maxAckMaxMs = max;
    }
    // Each option is paired with the address of its limit, so both share the same parsing and
    // message. A limit whose option is absent keeps its default.
    for (const auto &[option, limit] :
         {std::pair{&m_maxMissed, &options->thresholds.maxMissed},
          std::pair{&m_maxNotSent, &options->thresholds.maxNotSent}}) {
        if (!parser.isSet(*option))
            continue;
        *limit = count(parser.value(*option));
        if (*limit < 0)
            return QStringLiteral("%1 takes a number of lines from 0, not '%2'.")
                .arg(nameOf(*option), parser.value(*option));
    }
    if (parser.isSet(m_junit)) {
        options->junitFile = parser.value(m_junit);
        // An empty name would look like no JUnit file at all to wantsVerdict().
        if (options->junitFile.isEmpty())
            return QStringLiteral("--junit needs a file name.");
    }
    // This comes after the values are read, so a malformed value is reported before a missing
    // --play. --ack-timeout is not in the list, as it needs no --play.
    if (!play) {
        for (const QCommandLineOption *option :
             {&m_maxAckMs, &m_maxMissed, &m_maxNotSent, &m_junit}) {
            if (parser.isSet(*option))
                return QStringLiteral("%1 goes with --play.").arg(nameOf(*option));
        }
    }
    return QString();
}
