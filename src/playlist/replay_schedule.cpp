#include "replay_schedule.h"

#include <cmath>
#include <utility>

ReplaySchedule::ReplaySchedule(RecordedRun run, double speed)
    : m_run(std::move(run)), m_speed(speed)
{
}

qint64 ReplaySchedule::dueUs(qsizetype index) const
{
    return std::llround(double(m_run.commands().at(index).offsetUs) / m_speed);
}
