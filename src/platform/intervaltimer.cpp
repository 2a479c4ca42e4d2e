#include "intervaltimer.h"

IntervalTimer::IntervalTimer(int intervalMs, QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &IntervalTimer::onTimeout);
}

int IntervalTimer::interval() const
{
    return m_timer.interval();
}

void IntervalTimer::setInterval(int intervalMs)
{
    // QTimer::setInterval restarts an active timer even for the same value.
    if (intervalMs == m_timer.interval())
        return;
    if (intervalMs <= 0)
        m_timer.stop(); // else QTimer would restart itself with a bad interval
    const bool restarts = m_timer.isActive();
    m_timer.setInterval(intervalMs);
    if (restarts)
        m_scheduled = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
    syncRunning();
}

bool IntervalTimer::enabled() const
{
    return m_enabled;
}

void IntervalTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    syncRunning();
}

void IntervalTimer::syncRunning()
{
    // A timer without a positive interval never ticks: a zero QTimer would fire on every pass
    // of the event loop.
    const bool shouldRun = m_enabled && m_timer.interval() > 0;
    if (!shouldRun)
        m_timer.stop();
    else if (!m_timer.isActive()) {
        m_timer.start();
        m_scheduled = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval());
    }
}

void IntervalTimer::onTimeout()
{
    const auto now = std::chrono::steady_clock::now();
    m_lastLatenessUs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - m_scheduled).count();
    // A periodic timer keeps its own schedule; a late tick does not move the next one. A tick
    // a whole interval late or more skipped the ones between, and the next one comes a full
    // interval after this one, as QTimer schedules it.
    m_scheduled += std::chrono::milliseconds(interval());
    if (m_scheduled < now)
        m_scheduled = now + std::chrono::milliseconds(interval());
    Q_EMIT timeout();
}
