#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class PreciseWakeup;

// A periodic timer with the rules the program's logic is written against:
// - enabling a disabled timer starts a full interval; enabling an enabled timer changes nothing;
// - setting the interval it already has changes nothing; a new interval on an enabled timer
//   restarts its countdown from now;
// - a fresh countdown is made by disabling and enabling again.
// Ticks come from a system timer (PreciseWakeup: a timerfd on Linux, a high-resolution waitable
// timer on Windows) armed for the exact moment due: the event loop's own timers round their waits
// up to whole milliseconds, which made ticks ~0.7 ms late. Where no such timer can be had, a
// Qt::PreciseTimer stands in (the coarse default can be ~12 ms off and fire early).
class IntervalTimer : public QObject
{
    Q_OBJECT
public:
    explicit IntervalTimer(int intervalMs, QObject *parent = nullptr);
    ~IntervalTimer() override;
    IntervalTimer(const IntervalTimer &) = delete;
    IntervalTimer &operator=(const IntervalTimer &) = delete;

    int interval() const { return m_intervalMs; }
    void setInterval(int intervalMs);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Enables the timer with its next tick at due, an absolute time (a schedule's own, not a
    // whole interval from now); the tick's lateness is measured against due. After that tick
    // the periodic rule goes on unless the timer is armed again or disabled.
    void armAt(std::chrono::steady_clock::time_point due);

    // How late the last tick came against its schedule (the countdown's start plus whole
    // intervals), in microseconds; negative when early.
    qint64 lastLatenessUs() const { return m_lastLatenessUs; }
    // When the next tick is due; meaningful only while the timer is enabled.
    std::chrono::steady_clock::time_point nextTickDue() const { return m_scheduled; }

Q_SIGNALS:
    void timeout();

private:
    using Clock = std::chrono::steady_clock;

    void syncRunning();
    void arm(Clock::time_point due);
    void disarm();
    void onTimeout();

    int m_intervalMs;
    bool m_enabled = false;
    bool m_running = false;
    Clock::time_point m_scheduled; // when the next tick is due
    qint64 m_lastLatenessUs = 0;
    PreciseWakeup *m_wakeup;
    QTimer m_fallback;
};
