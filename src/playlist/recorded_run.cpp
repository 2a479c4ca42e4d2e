/*
 * Turns recorded runs, either event logs or one JSON-lines trace, back into a list of commands,
 * each with its offset in microseconds from the first. load() expands directories into their logs,
 * reads the files in turn, lets detect() pick the format from the first non-empty line, and hands
 * the bytes to addEventLog() or addTrace(), which both append through addCommand(). The last stamp
 * is kept between logs, so the pause from one file to the next counts and the files must come in
 * time order. Commands from a trace carry only a line number: resolveLines() has to fill in their
 * text from the play list after load().
 */
#include "recorded_run.h"

#include "platform/text_lines.h"
#include "platform/whole_file.h"
#include "playlist/runner_phrases.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// gapMs() takes a daylight saving change to be exactly this long.
constexpr qint64 MsPerHour = qint64(3600) * 1000;
constexpr qint64 MsPerDay = 24 * MsPerHour;
constexpr int StampLength = 25; // "yyyy/MM/dd - hh:mm:ss:zzz"

// Splitting at '\n' leaves the '\r' of a CRLF file on the line, where it would become part of the
// command text.
QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    return line;
}

// The caller must have checked that the line reaches at + count. The value is written only when
// every character is an ASCII digit.
bool digitsAt(const QByteArray &line, int at, int count, int *value)
{
    int result = 0;
    for (int i = at; i < at + count; ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    *value = result;
    return true;
}

// A stamped event-log line: its local date and time and where its message begins. The
// separators inside the stamp may be the regional ones, so only the digits are read.
bool readStamp(const QByteArray &line, QDate *date, QTime *time)
{
    // The size test comes first: it keeps each fixed position read below inside the line. The
    // stamp takes 0 to 24, ": " takes 25 and 26, and the message begins at 27.
    if (line.size() < StampLength + 2 || line.at(StampLength) != ':' ||
        line.at(StampLength + 1) != ' ' || line.mid(10, 3) != " - ")
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    if (!digitsAt(line, 0, 4, &year) || !digitsAt(line, 5, 2, &month) ||
        !digitsAt(line, 8, 2, &day) || !digitsAt(line, 13, 2, &hour) ||
        !digitsAt(line, 16, 2, &minute) || !digitsAt(line, 19, 2, &second) ||
        !digitsAt(line, 22, 3, &ms))
        return false;
    *date = QDate(year, month, day);
    *time = QTime(hour, minute, second, ms);
    // Digits alone are not enough: month 13 or hour 25 is turned down here.
    return date->isValid() && time->isValid();
}

// Follow-ups are counted but not made commands, because the runner sends its own after a line and
// they would go out twice.
bool isFollowUp(const QString &text)
{
    return text == QLatin1String("200") || text == QLatin1String("201");
}

QString readError(const QString &path, const WholeFile &file)
{
    return QStringLiteral("cannot read %1: %2").arg(path, file.problem());
}

} // namespace

RecordedRun::Format RecordedRun::detect(const QByteArray &bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        // The last line may lack its '\n'.
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArray line = withoutLineEnd(bytes.mid(start, end - start));
        start = end + 1;
        if (line.trimmed().isEmpty())
            continue;
        // The whole line has to parse as an object, so a first record that was cut short makes the
        // file neither format.
        if (line.startsWith('{'))
            return QJsonDocument::fromJson(line).isObject() ? Format::Trace : Format::None;
        QDate date;
        QTime time;
        return readStamp(line, &date, &time) ? Format::EventLog : Format::None;
    }
    return Format::None;
}

RecordedRun::Format RecordedRun::detectFile(const QString &path)
{
    // A directory is taken for event logs without a look inside; load() reports one that holds
    // none.
    if (QFileInfo(path).isDir())
        return Format::EventLog;
    // The first non-empty line decides, so only the file's head is read: a play list of one
    // giant line is told apart without holding gigabytes. A trace's first record holds one
    // line at most, escaped, well within it.
    constexpr qint64 HeadBytes = qint64(8) * 1024 * 1024;
    QByteArray head;
    const WholeFile file =
        scanRegularFile(path, -1, qint64(256) * 1024, [&head](const char *data, qint64 size) {
            // The last piece is cut to the room left, so the head never outgrows HeadBytes.
            head.append(data, qMin(size, HeadBytes - head.size()));
            return head.size() < HeadBytes;
        });
    return file.status == WholeFile::Status::Read ? detect(head) : Format::None;
}

bool RecordedRun::load(const QStringList &paths, QString *error)
{
    QStringList files;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isDir()) {
            files += path;
            continue;
        }
        // Name order becomes the order of play.
        const QStringList names =
            QDir(path).entryList({QStringLiteral("EventLog*.txt")}, QDir::Files, QDir::Name);
        if (names.isEmpty()) {
            *error = QStringLiteral("%1 holds no event log (EventLog*.txt)").arg(path);
            return false;
        }
        for (const QString &name : names)
            files += QDir(path).filePath(name);
    }
    for (const QString &path : files) {
        WholeFile file = readRegularFile(path);
        if (file.status != WholeFile::Status::Read) {
            *error = readError(path, file);
            return false;
        }
        const Format found = detect(file.bytes);
        if (found == Format::None) {
            *error = QStringLiteral("%1 is neither an event log nor a trace").arg(path);
            return false;
        }
        // addTrace() counts time from the trace's own first line, which has no relation to the
        // stamps of another file. The count is of files after directories were expanded.
        if (found == Format::Trace && files.size() > 1) {
            *error = QStringLiteral("a trace is replayed alone: %1").arg(path);
            return false;
        }
        if (found == Format::Trace)
            addTrace(file.bytes);
        else
            addEventLog(file.bytes);
    }
    // Files that were read well but hold no command, only follow-ups for example, also fail.
    if (m_commands.isEmpty()) {
        *error =
            QStringLiteral("no command was recorded in %1").arg(paths.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// The pause between two commands, from the difference of their local clock readings (wall) and of
// their real times by the time zone (zone). From 01:59:50 to 01:00:10 wall is -3580000, within an
// hour back, so the gap is 20000 ms. From 01:59:50 to 03:00:10 over a spring change wall is
// 3620000 but zone 20000, and zone is used. A larger step back gives 0, so the result is never
// negative.
qint64 RecordedRun::gapMs(qint64 wall, qint64 zone, Step *step)
{
    Step found = Step::None;
    qint64 gap = wall;
    if (wall < 0 && wall >= -MsPerHour) {
        found = Step::FallBack;
        gap = wall + MsPerHour;
    } else if (wall < 0) {
        found = Step::ClockStep;
        gap = 0;
    } else if (zone >= 0 && zone < wall) {
        found = Step::SpringForward;
        gap = zone;
    }
    if (step)
        *step = found;
    return gap;
}

// The first command sits at 0 whatever its gap; later ones add theirs to the offset before. Gaps
// of 0, 2000000 and 500000 give offsets 0, 2000000 and 2500000.
void RecordedRun::addCommand(qint64 gapUs, const QString &text, int line)
{
    Command command;
    command.offsetUs = m_commands.isEmpty() ? 0 : m_commands.constLast().offsetUs + gapUs;
    command.text = text;
    command.line = line;
    m_commands.append(command);
}

void RecordedRun::addEventLog(const QByteArray &bytes)
{
    if (m_format == Format::None)
        m_format = Format::EventLog;
    const QByteArray sentMark = RunnerPhrases::TickSentHead.toUtf8();
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = withoutLineEnd(raw);
        if (line.isEmpty())
            continue;
        QDate date;
        QTime time;
        if (!readStamp(line, &date, &time)) {
            ++m_ignored;
            continue;
        }
        const QByteArray message = line.mid(StampLength + 2);
        // Other stamped messages are ordinary log content and do not count as ignored.
        if (!message.startsWith(sentMark))
            continue;
        const QString text = QString::fromUtf8(message.mid(sentMark.size()));
        if (isFollowUp(text)) {
            // Leaving before the stamp is stored keeps the next gap measured from command to
            // command: a line at 10.0 s, its follow-up at 10.2 s and a line at 15.0 s give 5000
            // ms.
            ++m_followUps;
            continue;
        }
        // Local time counted as if each day had 24 hours, so that a clock change shows up as a
        // difference from zoneMs.
        const qint64 wallMs = (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * MsPerDay +
                              time.msecsSinceStartOfDay();
        // The local time zone knows where a spring change skipped an hour.
        const qint64 zoneMs = QDateTime(date, time).toMSecsSinceEpoch();
        qint64 gap = 0;
        if (m_haveStamp) {
            Step step = Step::None;
            gap = gapMs(wallMs - m_lastWallMs, zoneMs - m_lastZoneMs, &step);
            if (step == Step::FallBack || step == Step::SpringForward)
                ++m_clockChanges;
            else if (step == Step::ClockStep)
                ++m_clockSteps;
        }
        m_haveStamp = true;
        m_lastWallMs = wallMs;
        m_lastZoneMs = zoneMs;
        addCommand(gap * 1000, text, 0);
    }
}

void RecordedRun::addTrace(const QByteArray &bytes)
{
    m_format = Format::Trace;
    qint64 firstUs = -1;
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = withoutLineEnd(raw);
        if (line.trimmed().isEmpty())
            continue;
        // A line that does not parse yields an empty object and is counted as ignored below.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        const QString event = record.value(QStringLiteral("event")).toString();
        if (record.isEmpty() || event.isEmpty()) {
            ++m_ignored;
            continue;
        }
        // A multi-feed run's trace: feed 1 (or no feed) is the run, the other feeds played the
        // same list beside it and are not replayed as well.
        if (record.value(QStringLiteral("feed")).toInt(1) > 1)
            continue;
        if (event == QLatin1String("followUp")) {
            ++m_followUps;
            continue;
        }
        if (event != QLatin1String("sent"))
            continue;
        // Whole microseconds a trace can hold (a century); anything else is no time.
        const double time = record.value(QStringLiteral("timeUs")).toDouble(-1);
        const int lineNumber = record.value(QStringLiteral("line")).toInt(0);
        // A missing or non-numeric time arrives as -1 and a missing line as 0, so both are caught
        // here.
        if (!(time >= 0 && time < 3.2e15) || lineNumber < 1) {
            ++m_ignored;
            continue;
        }
        const auto timeUs = qint64(time);
        if (firstUs < 0)
            firstUs = timeUs;
        // A trace's clock is monotonic: no day or daylight saving change to mind.
        const qint64 lastUs = m_commands.isEmpty() ? 0 : m_commands.constLast().offsetUs;
        // addCommand() adds the gap to the last offset, so that offset is taken off first. Times
        // 5000000, 7500000 and 9000000 give gaps 0, 2500000 and 1500000, hence offsets 0, 2500000
        // and 4000000. A record earlier than the one before it gets the same offset.
        addCommand(std::max<qint64>(timeUs - firstUs - lastUs, 0), QString(), lineNumber);
    }
}

// Event-log commands already have their text, so only a trace is looked up.
bool RecordedRun::resolveLines(const TextLines &lines, QString *error)
{
    if (m_format != Format::Trace)
        return true;
    for (Command &command : m_commands) {
        if (command.line > lines.size()) {
            *error = QStringLiteral("the trace names line %1, beyond the %2 lines of the play list")
                         .arg(command.line)
                         .arg(lines.size());
            return false;
        }
        // Trace lines count from 1 and addTrace() let none below that through, so the index cannot
        // be negative.
        command.text = lines.at(command.line - 1);
    }
    return true;
}
