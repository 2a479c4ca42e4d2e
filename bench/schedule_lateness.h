#pragma once

// How late lines arrived against the schedule they were sent by, for the tick and replay
// benches: arrival k against due k (milliseconds after the start), as many as both have.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ScheduleLateness {

using Clock = std::chrono::steady_clock;

struct Figures
{
    size_t count = 0;
    double medianLateMs = 0; // arrival - schedule
    double maxLateMs = 0;
    double firstLateMs = 0;
    double driftMs = 0; // lateness of the last line minus that of the first
    double stepMs = 0;  // median |gap between two arrivals - gap between their dues|
};

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The upper median: of an even count, the larger of the middle two.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline Figures measure(const std::vector<Clock::time_point> &arrivals, Clock::time_point start,
                       const std::vector<double> &dueMs)
{
    Figures f;
    std::vector<double> late;
    for (size_t k = 0; k < arrivals.size() && k < dueMs.size(); ++k)
        late.push_back(ms(arrivals[k] - start) - dueMs[k]);
    if (late.empty())
        return f;
    f.count = late.size();
    f.firstLateMs = late.front();
    f.driftMs = late.back() - late.front();
    f.maxLateMs = *std::max_element(late.begin(), late.end());
    f.medianLateMs = median(late);
    std::vector<double> steps;
    for (size_t k = 1; k < late.size(); ++k)
        steps.push_back(std::fabs(late[k] - late[k - 1]));
    f.stepMs = median(steps);
    return f;
}

} // namespace ScheduleLateness
