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
        m_next = (m_next + 1) % m_ring.size();
    }
    update(); // coalesced: one paint however many values arrive before it
}

void LatencyTimeline::clear()
{
    m_ring.clear();
    m_next = 0;
    update();
}

std::vector<double> LatencyTimeline::values() const
{
    std::vector<double> result(m_ring.begin() + qsizetype(m_next), m_ring.end());
    result.insert(result.end(), m_ring.begin(), m_ring.begin() + qsizetype(m_next));
    return result;
}

double LatencyTimeline::quantile(double q) const
{
    if (m_ring.empty())
        return 0;
    std::vector<double> sorted = m_ring;
    // Nearest rank: the smallest value with at least the fraction q at or below it.
    const size_t rank = size_t(std::ceil(q * double(sorted.size())));
    const size_t at = rank == 0 ? 0 : rank - 1;
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(at), sorted.end());
    return sorted[at];
}

void LatencyTimeline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRectF plot = QRectF(rect()).adjusted(6, 16, -6, -6);
    const std::vector<double> shown = values();
    if (shown.empty()) {
        painter.setPen(palette().text().color());
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No acknowledgement latency yet"));
        return;
    }
    const double median = this->median();
    const double p95 = this->p95();
    const double top = std::max(*std::max_element(shown.begin(), shown.end()), 1.0) * 1.1;
    auto yOf = [&](double ms) { return plot.bottom() - ms / top * plot.height(); };
    const double step = shown.size() > 1 ? plot.width() / double(Capacity - 1) : 0;

    painter.setRenderHint(QPainter::Antialiasing);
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

    // The median's label on the left and the p95's on the right, so that close values stay
    // readable.
    auto mark = [&](double ms, const QColor &colour, const QString &label, bool right) {
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), yOf(ms)), QPointF(plot.right(), yOf(ms)));
        const QRectF above(plot.left() + 2, yOf(ms) - 16, plot.width() - 4, 14);
        painter.drawText(above, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom, label);
    };
    mark(median, QColor(0, 128, 0), QStringLiteral("median %1 ms").arg(median, 0, 'f', 1), false);
    mark(p95, QColor(192, 0, 0), QStringLiteral("p95 %1 ms").arg(p95, 0, 'f', 1), true);

    painter.setPen(palette().text().color());
    painter.drawText(rect().adjusted(6, 2, -6, 0), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("last %1 acknowledgements, max %2 ms")
                         .arg(shown.size())
                         .arg(top / 1.1, 0, 'f', 1));
}
