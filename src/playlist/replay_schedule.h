#pragma once

#include "playlist/recorded_run.h"

#include <QString>

// Where the lines of a scheduled run come from: the runner asks for the line at an index and
// when it is due, counted from the start of the run, and plays them in order to the last.
// Dues never decrease. The runner only reads it, on the GUI thread.
class LineSchedule
{
public:
    virtual ~LineSchedule() = default;
    virtual qsizetype size() const = 0;
    // 0 <= index < size().
    virtual qint64 dueUs(qsizetype index) const = 0;
    virtual QString lineAt(qsizetype index) const = 0;
    // The number the line's outcomes carry (from 1): by default its place in the schedule.
    virtual int lineNumberAt(qsizetype index) const { return int(index + 1); }
};

// A recorded run played at its own pace divided by speed: command i is due at its recorded
// offset / speed, so each due is absolute and lateness never adds up.
class ReplaySchedule : public LineSchedule
{
public:
    // About 31 years: a due later than this is taken as this.
    static constexpr qint64 MaxDueUs = qint64(1000000000) * 1000000;

    // speed > 0 and finite.
    ReplaySchedule(RecordedRun run, double speed);

    qsizetype size() const override { return m_run.commands().size(); }
    qint64 dueUs(qsizetype index) const override;
    QString lineAt(qsizetype index) const override { return m_run.commands().at(index).text; }
    // A trace's commands keep their play list line, so that the replay's own trace replays the
    // same; an event log's are numbered by their place in the recording.
    int lineNumberAt(qsizetype index) const override;
    double speed() const { return m_speed; }
    const RecordedRun &run() const { return m_run; }

private:
    RecordedRun m_run;
    double m_speed;
};
