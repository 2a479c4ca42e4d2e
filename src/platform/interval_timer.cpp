#include "interval_timer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#if defined(Q_OS_LINUX)
#include <sys/timerfd.h>
#include <unistd.h>
#endif

IntervalTimer::IntervalTimer(int intervalMs, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs)
{
#if defined(Q_OS_LINUX)
    // steady_clock is CLOCK_MONOTONIC here, so the schedule and the kernel timer agree.
    static_assert(Clock::is_steady);
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd >= 0) {
        m_notifier = new QSocketNotifier(qintptr(m_timerFd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &IntervalTimer::onKernelTimer);
        return;
    }
#endif
    m_fallback.setTimerType(Qt::PreciseTimer);
    m_fallback.setSingleShot(true);
    connect(&m_fallback, &QTimer::timeout, this, &IntervalTimer::onTimeout);
}

IntervalTimer::~IntervalTimer()
{
#if defined(Q_OS_LINUX)
    if (m_timerFd >= 0) {
        delete m_notifier; // before its descriptor goes
        ::close(m_timerFd);
    }
#endif
}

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
#if defined(Q_OS_LINUX)
    if (m_timerFd >= 0) {
        const auto sinceEpoch =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        itimerspec when{};
        when.it_value.tv_sec = time_t(sinceEpoch / 1000000000);
        when.it_value.tv_nsec = long(sinceEpoch % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1; // all zero would disarm it
        // Arming also clears an expiry not yet read, so a stale wake-up finds nothing.
        if (::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
            return;
        // Cannot happen with a valid descriptor and time; the event loop's timer takes over.
        delete m_notifier;
        m_notifier = nullptr;
        ::close(m_timerFd);
        m_timerFd = -1;
        m_fallback.setTimerType(Qt::PreciseTimer);
        m_fallback.setSingleShot(true);
        connect(&m_fallback, &QTimer::timeout, this, &IntervalTimer::onTimeout);
    }
#endif
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    m_fallback.start(int(std::max<qint64>(left, 0)));
}

void IntervalTimer::disarm()
{
    m_running = false;
#if defined(Q_OS_LINUX)
    if (m_timerFd >= 0) {
        const itimerspec never{};
        ::timerfd_settime(m_timerFd, 0, &never, nullptr); // only fails for a bad descriptor
        return;
    }
#endif
    m_fallback.stop();
}

void IntervalTimer::onKernelTimer()
{
#if defined(Q_OS_LINUX)
    std::uint64_t expiries = 0;
    // Nothing to read: the timer was re-armed or disarmed after it expired.
    if (::read(m_timerFd, &expiries, sizeof expiries) != ssize_t(sizeof expiries) || expiries == 0)
        return;
    if (m_running)
        onTimeout();
#endif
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
