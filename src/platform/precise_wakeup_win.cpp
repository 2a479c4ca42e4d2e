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

PreciseWakeup::PreciseWakeup(QObject *parent) : QObject(parent), d(new Private)
{
    // Windows 10 1803 and later have high-resolution timers; older systems refuse the flag.
    d->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    if (!d->timer)
        d->timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (!d->timer)
        return;
    d->notifier = new QWinEventNotifier(d->timer, this);
    connect(d->notifier, &QWinEventNotifier::activated, this, [this] {
        // A wake-up from an earlier arming that was delivered late: the timer is set anew.
        if (!d->armed || Clock::now() < d->due)
            return;
        d->armed = false;
        Q_EMIT expired();
    });
}

PreciseWakeup::~PreciseWakeup()
{
    d->close();
    delete d;
}

bool PreciseWakeup::isValid() const
{
    return d->timer != nullptr;
}

bool PreciseWakeup::arm(Clock::time_point due)
{
    if (!d->timer)
        return false;
    // A relative wait in 100 ns units (negative), at least one unit.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - Clock::now());
    LARGE_INTEGER when;
    when.QuadPart = -qMax<qint64>(1, left.count() / 100);
    d->due = due;
    d->armed = true;
    if (SetWaitableTimer(d->timer, &when, 0, nullptr, nullptr, FALSE))
        return true;
    d->armed = false;
    d->close();
    return false;
}

void PreciseWakeup::disarm()
{
    d->armed = false;
    if (d->timer)
        CancelWaitableTimer(d->timer);
}
