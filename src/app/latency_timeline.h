#pragma once

#include <QWidget>
#include <vector>

// The acknowledgement latency of the last lines as a line, oldest on the left, with the median
// and the 95th percentile of those lines marked. Drawn with QPainter: a few hundred points
// repaint in well under a millisecond and need no charting library beside Qt Widgets.
class LatencyTimeline : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Capacity = 300;

    explicit LatencyTimeline(QWidget *parent = nullptr);

    void addLatency(double ms);
    void clear();
    // The values shown, oldest first.
    std::vector<double> values() const;
    // Of the values shown; 0 without any.
    double median() const { return quantile(0.5); }
    double p95() const { return quantile(0.95); }

    // The line above the plot, right-hand part: how many values, and the largest.
    QString summaryText() const;
    // The latencies the y axis is labelled at, from 0 up in steps of 1, 2 or 5 times a power
    // of ten; empty without values.
    std::vector<double> axisTicks() const;

    QSize sizeHint() const override { return {400, 110}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double quantile(double q) const;
    double largest() const;
    // The latency at the top of the plot.
    double plotTop() const { return std::max(largest(), 1.0) * 1.1; }

    std::vector<double> m_ring; // at most Capacity, m_next is the oldest once full
    size_t m_next = 0;
};
