#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TextLines;

// The commands of a recorded run and when each went out, for a replay at the recorded pace and
// for --check. Read from this program's own event logs (their "... - DATA SENT: <line>" lines
// and stamps) or from one --trace file (its "sent" records, which name play list lines by
// number: resolveLines() takes their text from a play list). Follow-ups are never commands: a
// replay makes them by the follow-up rule, so recorded "200"/"201" sends are skipped. Lines that
// are neither a stamped event-log line nor a JSON record are counted and left out.
//
// Event-log stamps are local wall-clock time without an offset. The gap between two commands is
// the wall-clock difference of their stamps (the date is in every stamp, so midnight and the
// next day's file need nothing else), with two corrections for daylight saving time:
// - the clock going back by up to an hour is the autumn change: the gap is that plus an hour;
// - a spring change between the two stamps (the local time zone, TZ, gives a real difference
//   smaller than the wall-clock one) is not waited for: the real difference is taken.
// A clock going back further is a clock step: the gap counts as 0 and is counted.
// Plain value; no thread of its own.
class RecordedRun
{
public:
    enum class Format { None, EventLog, Trace };

    struct Command
    {
        qint64 offsetUs = 0; // since the first command
        QString text;        // a trace's until resolveLines()
        int line = 0;        // a trace's play list line, counted from 1; 0 in an event log
    };

    // What the bytes hold, by their first non-empty line.
    static Format detect(const QByteArray &bytes);
    // The same for a file (a folder: its event logs); None when it cannot be read.
    static Format detectFile(const QString &path);

    // Reads the files in the order given; a folder stands for its "EventLog*.txt" files in the
    // order of their names, which is the order of their dates. One trace at most, alone. False
    // with error when a file cannot be read or holds no recording.
    bool load(const QStringList &paths, QString *error);

    // Appends the commands of one event log or trace.
    void addEventLog(const QByteArray &bytes);
    void addTrace(const QByteArray &bytes);

    // A trace's commands take the text of their line from lines; false with error when a line
    // is beyond them.
    bool resolveLines(const TextLines &lines, QString *error);

    // The gap between two stamps (milliseconds) by the rules above; wall is the wall-clock
    // difference, zone the difference by the local time zone.
    enum class Step { None, FallBack, SpringForward, ClockStep };
    static qint64 gapMs(qint64 wall, qint64 zone, Step *step = nullptr);

    Format format() const { return m_format; }
    const QList<Command> &commands() const { return m_commands; }
    qsizetype ignoredLines() const { return m_ignored; }
    qsizetype skippedFollowUps() const { return m_followUps; }
    qsizetype clockChanges() const { return m_clockChanges; } // daylight saving changes
    qsizetype clockSteps() const { return m_clockSteps; }

private:
    void addCommand(qint64 gapUs, const QString &text, int line);

    Format m_format = Format::None;
    QList<Command> m_commands;
    qsizetype m_ignored = 0;
    qsizetype m_followUps = 0;
    qsizetype m_clockChanges = 0;
    qsizetype m_clockSteps = 0;
    bool m_haveStamp = false;
    qint64 m_lastWallMs = 0;
    qint64 m_lastZoneMs = 0;
};
