#pragma once

#include <QObject>

#include <chrono>
#include <memory>

// A one-shot system timer armed for a moment on the steady clock and delivered through the event
// loop of the thread that made it: a timerfd on Linux, a high-resolution waitable timer on
// Windows (a plain one where the system has no high-resolution kind). The event loop's own timers
// round their waits up to whole milliseconds. Where no such timer can be had, isValid() is false
// and the caller uses a Qt::PreciseTimer instead.
class PreciseWakeup : public QObject
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit PreciseWakeup(QObject *parent = nullptr);
    ~PreciseWakeup() override;

    bool isValid() const;
    // Arms the timer for due, replacing any earlier moment; a wake-up of an earlier arming that
    // was not yet delivered is dropped. False when the system refuses (isValid() is then false).
    bool arm(Clock::time_point due);
    void disarm();

Q_SIGNALS:
    void expired();

private:
    class Private;
    std::unique_ptr<Private> m_private;
};
