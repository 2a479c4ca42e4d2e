#include "precise_wakeup.h"

#include <QSocketNotifier>

#include <cstdint>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

class PreciseWakeup::Private
{
public:
    int fd = -1;
    QSocketNotifier *notifier = nullptr;

    void close()
    {
        delete notifier; // before its descriptor goes
        notifier = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

PreciseWakeup::PreciseWakeup(QObject *parent)
    : QObject(parent), m_private(std::make_unique<Private>())
{
    // steady_clock is CLOCK_MONOTONIC here, so the schedule and the kernel timer agree.
    static_assert(Clock::is_steady);
    m_private->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_private->fd < 0)
        return;
    m_private->notifier = new QSocketNotifier(qintptr(m_private->fd), QSocketNotifier::Read, this);
    connect(m_private->notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expiries = 0;
        // Nothing to read: the timer was re-armed or disarmed after it expired.
        if (::read(m_private->fd, &expiries, sizeof expiries) != ssize_t(sizeof expiries) ||
            expiries == 0)
            return;
        Q_EMIT expired();
    });
}

PreciseWakeup::~PreciseWakeup()
{
    m_private->close();
}

bool PreciseWakeup::isValid() const
{
    return m_private->fd >= 0;
}

bool PreciseWakeup::arm(Clock::time_point due)
{
    if (m_private->fd < 0)
        return false;
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
    itimerspec when{};
    when.it_value.tv_sec = time_t(sinceEpoch / 1000000000);
    when.it_value.tv_nsec = long(sinceEpoch % 1000000000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1; // all zero would disarm it
    // Arming also clears an expiry not yet read, so a stale wake-up finds nothing.
    if (::timerfd_settime(m_private->fd, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
        return true;
    // Cannot happen with a valid descriptor and time; the caller's fallback takes over.
    m_private->close();
    return false;
}

void PreciseWakeup::disarm()
{
    if (m_private->fd < 0)
        return;
    const itimerspec never{};
    ::timerfd_settime(m_private->fd, 0, &never, nullptr); // only fails for a bad descriptor
}
