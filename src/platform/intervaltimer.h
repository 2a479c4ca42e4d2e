#pragma once

#include <QObject>
#include <QTimer>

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

Q_SIGNALS:
    void timeout();

private:
    void syncRunning();

    QTimer m_timer;
    bool m_enabled = false;
};
