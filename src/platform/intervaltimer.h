#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

// A periodic timer with the rules the program's logic is written against:
// - enabling a disabled timer starts a full interval; enabling an enabled timer changes nothing;
// - setting the interval it already has changes nothing; a new interval on an enabled timer
//   restarts its countdown from now;
// - a fresh countdown is made by disabling and enabling again.
// Ticks use Qt::PreciseTimer (the coarse default can be ~12 ms off and fire early).
class IntervalTimer : public QObject
{
    Q_OBJECT
public:
    explicit IntervalTimer(int intervalMs, QObject *parent = nullptr);

    int interval() const;
    void setInterval(int intervalMs);
    bool enabled() const;
    void setEnabled(bool enabled);

    // How late the last tick came against its schedule (the countdown's start plus whole
    // intervals), in microseconds; negative when early.
    qint64 lastLatenessUs() const { return m_lastLatenessUs; }

Q_SIGNALS:
    void timeout();

private:
    void syncRunning();
    void onTimeout();

    QTimer m_timer;
    bool m_enabled = false;
    std::chrono::steady_clock::time_point m_scheduled; // when the next tick is due
    qint64 m_lastLatenessUs = 0;
};
