/*
 * Draws recent acknowledgement latencies with their median, 95th percentile and axis. addLatency
 * fills m_ring up to Capacity and from then on overwrites the oldest value. values restores time
 * order for the line, while quantile and largest work on the ring as it lies. paintEvent works
 * everything out anew, with plotTop giving ticks, marks and line one common scale.
 */
#include "latency_timeline.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

LatencyTimeline::LatencyTimeline(QWidget *parent) : QWidget(parent)
{
    m_ring.reserve(Capacity);
    setMinimumHeight(80);
}

void LatencyTimeline::addLatency(double ms)
{
    if (m_ring.size() < size_t(Capacity)) {
        m_ring.push_back(ms);
    } else {
        m_ring[m_next] = ms;
        // Moves only once the ring is full, and wraps from 299 to 0; until then m_next stays 0,
        // where the oldest value is.
        m_next = (m_next + 1) % m_ring.size();
    }
    update(); // coalesced: one paint however many values arrive before it
}

void LatencyTimeline::clear()
{
    m_ring.clear();
    // Has to go back together with the ring: a leftover 40 would make values start beyond the end
    // of an empty vector.
    m_next = 0;
    update();
}

std::vector<double> LatencyTimeline::values() const
{
    // With a full ring and m_next at 2, this takes indices 2 to 299 and the next line adds 0 and
    // 1. While the ring is filling, the second part is empty.
    std::vector<double> result(m_ring.begin() + qsizetype(m_next), m_ring.end());
    result.insert(result.end(), m_ring.begin(), m_ring.begin() + qsizetype(m_next));
    return result;
}

double LatencyTimeline::quantile(double q) const
{
    if (m_ring.empty())
        return 0;
    // A copy, because nth_element reorders what it works on and the ring's order is its time
    // order.
    std::vector<double> sorted = m_ring;
    // Nearest rank: the smallest value with at least the fraction q at or below it.
    const size_t rank = size_t(std::ceil(q * double(sorted.size())));
    // Ranks count from 1. For 10 values, q 0.5 gives rank 5 and index 4; q 0.95 gives 9.5, rounded
    // up to rank 10, index 9.
    const size_t at = rank == 0 ? 0 : rank - 1;
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(at), sorted.end());
    return sorted[at];
}

double LatencyTimeline::largest() const
{
    return m_ring.empty() ? 0 : *std::max_element(m_ring.begin(), m_ring.end());
}

QString LatencyTimeline::summaryText() const
{
    return QStringLiteral("last %1 %2, max %3 ms")
        .arg(m_ring.size())
        .arg(m_ring.size() == 1 ? QStringLiteral("acknowledgement")
                                : QStringLiteral("acknowledgements"))
        .arg(largest(), 0, 'f', 1);
}

std::vector<double> LatencyTimeline::axisTicks() const
{
    std::vector<double> ticks;
    if (m_ring.empty())
        return ticks;
    // At most four steps up to the top, so that the labels never crowd a short plot.
    const double top = plotTop();
    // With a largest value of 100 the top is 110 and a quarter of it 27.5, so the magnitude is 10.
    // Steps of 10 and 20 would need more than four, so 50 is taken and the ticks are 0, 50 and
    // 100. Factor 10 is sure to be enough, as it exceeds a quarter of the top.
    double magnitude = std::pow(10.0, std::floor(std::log10(top / 4)));
    double step = magnitude;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = magnitude * factor;
        if (top / step <= 4)
            break;
    }
    // The small allowance keeps a tick that rounding in the repeated sums has pushed just past the
    // top.
    for (double at = 0; at <= top + step * 1e-9; at += step)
        ticks.push_back(at);
    return ticks;
}

void LatencyTimeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const std::vector<double> shown = values();
    if (shown.empty()) {
        painter.setPen(palette().text().color());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No acknowledgement latency yet"));
        return;
    }
    const double median = this->median();
    const double p95 = this->p95();

    // A legend row on top, so that no label covers the line or another label.
    const int legendHeight = fontMetrics().height() + 4;
    // The second adjustment lifts the bottom edge: at height 110 and legendHeight 20 it rises by
    // 90, which leaves a strip 18 pixels high.
    const QRect legend = rect().adjusted(6, 2, -6, 0).adjusted(0, 0, 0, legendHeight - height());
    const QColor medianColour(0, 128, 0);
    const QColor p95Colour(192, 0, 0);
    const QString medianText = QStringLiteral("median %1 ms").arg(median, 0, 'f', 1);
    painter.setPen(medianColour);
    painter.drawText(legend, Qt::AlignLeft | Qt::AlignVCenter, medianText);
    painter.setPen(p95Colour);
    painter.drawText(legend.adjusted(fontMetrics().horizontalAdvance(medianText) + 16, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("p95 %1 ms").arg(p95, 0, 'f', 1));
    painter.setPen(palette().text().color());
    painter.drawText(legend, Qt::AlignRight | Qt::AlignVCenter, summaryText());

    // The y axis: its labels in ms on the left, a faint grid line at each.
    const std::vector<double> ticks = axisTicks();
    const auto tickText = [](double ms) {
        return QString::number(ms, 'g', 4) + QStringLiteral(" ms");
    };
    // back() is valid because the case without values has returned above, and with values there is
    // at least the tick at 0.
    const int labelWidth = fontMetrics().horizontalAdvance(tickText(ticks.back())) + 6;
    const int halfLine = fontMetrics().height() / 2;
    // Half a text line stays free above and below, since the labels are centred on their grid
    // lines.
    const QRectF plot =
        QRectF(rect()).adjusted(6 + labelWidth, legendHeight + 4 + halfLine, -6, -6 - halfLine);
    const double top = plotTop();
    // Widget y grows downwards, so 0 ms lies on the bottom edge. top is at least 1.1, even when
    // all latencies are 0, so the division holds.
    auto yOf = [&](double ms) { return plot.bottom() - ms / top * plot.height(); };
    for (const double ms : ticks) {
        const double y = yOf(ms);
        painter.setPen(palette().mid().color());
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(palette().text().color());
        painter.drawText(QRectF(4, y - halfLine, labelWidth - 4, 2 * halfLine),
                         Qt::AlignRight | Qt::AlignVCenter, tickText(ms));
    }
    // The values shown fill the width, oldest on the left.
    const double step = plot.width() / double(std::max<size_t>(shown.size() - 1, 1));

    painter.setRenderHint(QPainter::Antialiasing);
    auto mark = [&](double ms, const QColor &colour) {
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), yOf(ms)), QPointF(plot.right(), yOf(ms)));
    };
    mark(median, medianColour);
    mark(p95, p95Colour);

    QPainterPath path;
    for (size_t i = 0; i < shown.size(); ++i) {
        const QPointF point(plot.left() + step * double(i), yOf(shown[i]));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    painter.setPen(QPen(QColor(0, 0, 128), 1.2));
    painter.drawPath(path);
}
