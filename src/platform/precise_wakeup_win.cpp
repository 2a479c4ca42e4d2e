#include "precise_wakeup.h"

#include <QWinEventNotifier>

#include <qt_windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

class PreciseWakeup::Private
{
public:
    HANDLE timer = nullptr;
    QWinEventNotifier *notifier = nullptr;
    bool armed = false;
    Clock::time_point due;

    void close()
    {
        delete notifier; // before its handle goes
        notifier = nullptr;
        if (timer)
            CloseHandle(timer);
        timer = nullptr;
    }
};

PreciseWakeup::PreciseWakeup(QObject *parent)
    : QObject(parent), m_private(std::make_unique<Private>())
{
    // Windows 10 1803 and later have high-resolution timers; older systems refuse the flag.
    m_private->timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!m_private->timer)
        m_private->timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!m_private->timer)
        return;
    m_private->notifier = new QWinEventNotifier(m_private->timer, this);
    connect(m_private->notifier, &QWinEventNotifier::activated, this, [this] {
        // A wake-up from an earlier arming that was delivered late: the timer is set anew.
        if (!m_private->armed || Clock::now() < m_private->due)
            return;
        m_private->armed = false;
        Q_EMIT expired();
    });
}

PreciseWakeup::~PreciseWakeup()
{
    m_private->close();
}

bool PreciseWakeup::isValid() const
{
    return m_private->timer != nullptr;
}

bool PreciseWakeup::arm(Clock::time_point due)
{
    if (!m_private->timer)
        return false;
    // A relative wait in 100 ns units (negative), at least one unit.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
    LARGE_INTEGER when;
    when.QuadPart = -qMax<qint64>(1, left.count() / 100);
    m_private->due = due;
    m_private->armed = true;
    if (SetWaitableTimer(m_private->timer, &when, 0, nullptr, nullptr, FALSE))
        return true;
    m_private->armed = false;
    m_private->close();
    return false;
}

void PreciseWakeup::disarm()
{
    m_private->armed = false;
    if (m_private->timer)
        CancelWaitableTimer(m_private->timer);
}
