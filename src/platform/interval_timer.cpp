#include "interval_timer.h"

#include "precise_wakeup.h"

#include <algorithm>

IntervalTimer::IntervalTimer(int intervalMs, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs), m_wakeup(new PreciseWakeup(this))
{
    m_fallback.setTimerType(Qt::PreciseTimer);
    m_fallback.setSingleShot(true);
    connect(&m_fallback, &QTimer::timeout, this, &IntervalTimer::onTimeout);
    connect(m_wakeup, &PreciseWakeup::expired, this, [this] {
        if (m_running)
            onTimeout();
    });
}

IntervalTimer::~IntervalTimer() = default;

void IntervalTimer::setInterval(int intervalMs)
{
    if (intervalMs == m_intervalMs)
        return;
    m_intervalMs = intervalMs;
    if (m_running && intervalMs > 0)
        arm(Clock::now() + std::chrono::milliseconds(intervalMs));
    syncRunning();
}

void IntervalTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    syncRunning();
}

void IntervalTimer::armAt(Clock::time_point due)
{
    m_enabled = true;
    arm(due);
}

void IntervalTimer::syncRunning()
{
    // A timer without a positive interval never ticks.
    const bool shouldRun = m_enabled && m_intervalMs > 0;
    if (!shouldRun) {
        if (m_running)
            disarm();
    } else if (!m_running) {
        arm(Clock::now() + std::chrono::milliseconds(m_intervalMs));
    }
}

void IntervalTimer::arm(Clock::time_point due)
{
    m_scheduled = due;
    m_running = true;
    // A system timer that refuses (it cannot with a valid time) leaves the event loop's timer.
    if (m_wakeup->isValid() && m_wakeup->arm(due))
        return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    m_fallback.start(int(std::max<qint64>(left, 0)));
}

void IntervalTimer::disarm()
{
    m_running = false;
    m_wakeup->disarm();
    m_fallback.stop();
}

void IntervalTimer::onTimeout()
{
    const auto now = Clock::now();
    m_lastLatenessUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - m_scheduled).count();
    // A periodic timer keeps its own schedule; a late tick does not move the next one. A tick
    // a whole interval late or more skipped the ones between, and the next one comes a full
    // interval after this one.
    Clock::time_point next = m_scheduled + std::chrono::milliseconds(m_intervalMs);
    if (next < now)
        next = now + std::chrono::milliseconds(m_intervalMs);
    arm(next);
    Q_EMIT timeout();
}
