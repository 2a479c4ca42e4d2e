#include "replay_schedule.h"

#include <cmath>
#include <utility>

ReplaySchedule::ReplaySchedule(RecordedRun run, double speed)
    : m_run(std::move(run)), m_speed(speed)
{
}

qint64 ReplaySchedule::dueUs(qsizetype index) const
{
    // A tiny speed must not overflow the clock's nanoseconds: beyond this nobody waits anyway.
    const double due = double(m_run.commands().at(index).offsetUs) / m_speed;
    return due < double(MaxDueUs) ? std::llround(due) : MaxDueUs;
}

int ReplaySchedule::lineNumberAt(qsizetype index) const
{
    const int line = m_run.commands().at(index).line;
    return line > 0 ? line : int(index + 1);
}
