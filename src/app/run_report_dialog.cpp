/*
 * Shows the figures of a running session in a form above a painted latency histogram. figures() is
 * the one source of the row texts: the constructor takes the labels from it, refresh() the values,
 * and shownText() both. The value labels are created once and matched to the rows by position, so
 * figures() must keep its rows and their order from call to call. A timer drives refresh() between
 * showEvent() and hideEvent(), and the histogram reads the report itself whenever it is painted.
 */
#include "run_report_dialog.h"

#include "playlist/run_report.h"

#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The count axis: steps of 1, 2 or 5 times a power of ten, at most five of them, so that a
// bar of one acknowledgement reads as one.
quint64 countStep(quint64 tallest)
{
    // Takes the first step that covers the tallest bar in five or fewer, rounding up. For 12, a
    // step of 1 needs 12 and a step of 2 needs 6, so 5 is chosen with 3 steps. For 30, a step of 5
    // still needs 6, so the next round returns 10.
    quint64 step = 1;
    for (;;) {
        for (const quint64 factor : {1, 2, 5}) {
            if ((tallest + step * factor - 1) / (step * factor) <= 5)
                return step * factor;
        }
        step *= 10;
    }
}

// Bars of the latency histogram, between the smallest and largest value seen, against a
// count axis.
class LatencyHistogramView : public QWidget
{
public:
    explicit LatencyHistogramView(const RunReport *report, QWidget *parent)
        : QWidget(parent), m_report(report)
    {
        setMinimumSize(360, 140);
        // The view paints its own content, so without this name a screen reader would have nothing
        // to say about it.
        setAccessibleName(QStringLiteral("Acknowledgement latency histogram"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xf4, 0xf7, 0xfa));
        painter.setPen(QColor(0x8f, 0xa2, 0xbd));
        // An outline is drawn one pixel beyond the rectangle's width and height, so it is shrunk
        // to keep the right and bottom edges inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        const LogHistogram &histogram = m_report->acknowledgementLatency();
        // Leaving here also spares the code below an axis with a top of zero, by which yFor()
        // would divide.
        if (histogram.count() == 0) {
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No acknowledgements yet"));
            return;
        }
        // Fold the fine buckets into as many bars as fit, over the range actually used.
        const auto &buckets = histogram.buckets();
        int first = 0;
        int last = LogHistogram::BucketCount - 1;
        // Both scans stop when the ends meet, so at least one bucket remains and the range below
        // is never empty.
        while (first < last && buckets[size_t(first)] == 0)
            ++first;
        while (last > first && buckets[size_t(last)] == 0)
            --last;
        const QFontMetrics metrics(font());
        // Room for the axis's largest count, which is below ten times the samples.
        const int digits = int(QString::number(histogram.count()).size()) + 1;
        const int labelWidth = metrics.horizontalAdvance(QString(digits, QLatin1Char('0'))) + 4;
        const int lineHeight = metrics.height();
        // The margins leave space for the counts on the left, the caption above and the latency
        // labels below.
        const QRect plot =
            rect().adjusted(8 + labelWidth, 8 + lineHeight * 3 / 2, -8, -6 - lineHeight);

        // A bar gets at least 6 pixels, and there are no more bars than buckets, so perBar is 1 or
        // more. With 90 used buckets and a plot 360 pixels wide there are 60 bars of 1.5 buckets
        // each. The lower bound of 1 keeps the divisions valid in a very narrow widget.
        const int bars = std::max(1, std::min(plot.width() / 6, last - first + 1));
        const double perBar = double(last - first + 1) / bars;
        std::vector<quint64> heights(size_t(bars), 0);
        // With 1.5 buckets per bar, the bucket at offset 3 goes to bar 2 and the last, at offset
        // 89, to bar 59. The cap keeps a rounding error from indexing past the end.
        for (int i = first; i <= last; ++i)
            heights[size_t(std::min(bars - 1, int((i - first) / perBar)))] += buckets[size_t(i)];
        const quint64 tallest = *std::max_element(heights.begin(), heights.end());
        const quint64 step = countStep(tallest);
        // Rounded up to a whole number of steps, so that the last grid line lies at or above the
        // tallest bar: 12 with a step of 5 gives 15.
        const quint64 top = (tallest + step - 1) / step * step;

        // The axis, its grid lines and their counts.
        const QColor ink(0x1d, 0x2f, 0x45);
        // Widget coordinates grow downwards, so a larger count gives a smaller y. Grid lines and
        // bars both use this mapping and therefore agree.
        const auto yFor = [&](quint64 count) {
            return plot.bottom() - int(double(count) / double(top) * plot.height());
        };
        for (quint64 count = 0; count <= top; count += step) {
            const int y = yFor(count);
            // The zero line is the axis itself and gets the dark ink; the others are pale.
            painter.setPen(count == 0 ? ink : QColor(0xd3, 0xdc, 0xe8));
            painter.drawLine(plot.left(), y, plot.right(), y);
            painter.setPen(ink);
            painter.drawText(QRect(4, y - lineHeight / 2, labelWidth, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(count));
        }
        painter.drawLine(plot.left(), plot.top(), plot.left(), plot.bottom());
        painter.drawText(QRect(4, 4, width() - 8, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Lines acknowledged, per bar"));

        const double barWidth = double(plot.width()) / bars;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x5f, 0x7f, 0xa8));
        // The bars are painted after the grid and so cover its lines. Each leaves a pixel of gap
        // to the next but stays at least one pixel wide.
        for (int b = 0; b < bars; ++b) {
            const int h = plot.bottom() - yFor(heights[size_t(b)]);
            painter.drawRect(QRectF(plot.left() + 1 + b * barWidth, plot.bottom() - h,
                                    std::max(1.0, barWidth - 1), h));
        }
        painter.setPen(ink);
        const QRect labels(plot.left(), plot.bottom() + 3, plot.width(), lineHeight);
        // The ends are labelled with the smallest and largest latency recorded, not with the
        // limits of the outer buckets.
        painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(histogram.min(), 'f', 1) + QStringLiteral(" ms"));
        painter.drawText(labels, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("latency"));
        painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(histogram.max(), 'f', 1) + QStringLiteral(" ms"));
    }

private:
    const RunReport *m_report;
};

} // namespace

RunReportDialog::RunReportDialog(const RunReport *report, QWidget *parent)
    : QDialog(parent), m_report(report)
{
    setObjectName(QStringLiteral("runReportDialog"));
    setWindowTitle(QStringLiteral("Run Report"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    // Label and value pairs, each value named by its label, so that a screen reader reads
    // "Lines played, 12 (sent 12, ...)" rather than one block of padded text.
    auto *figuresBox = new QWidget(this);
    figuresBox->setObjectName(QStringLiteral("figures"));
    figuresBox->setAccessibleName(QStringLiteral("Figures of the run"));
    m_form = new QFormLayout(figuresBox);
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setLabelAlignment(Qt::AlignLeft);
    // Only the labels are used in this pass; the value labels stay empty until refresh() fills
    // them at the end of the constructor.
    for (const auto &[label, value] : figures()) {
        auto *name = new QLabel(label + QLatin1Char(':'), figuresBox);
        auto *shown = new QLabel(figuresBox);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        shown->setAccessibleName(label);
        // The buddy ties the visible name to its value for assistive tools.
        name->setBuddy(shown);
        m_form->addRow(name, shown);
        m_values.append(shown);
    }
    layout->addWidget(figuresBox);
    m_histogram = new LatencyHistogramView(report, this);
    // The stretch factor gives the histogram the extra height when the dialog is enlarged.
    layout->addWidget(m_histogram, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copyButton = new QPushButton(QStringLiteral("Copy"), this);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    // The text is made at the click, so it can be newer than the figures on screen.
    connect(copyButton, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_report->toKeyValueText()); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // Live while open: the run goes on behind the modal window.
    m_refresh = new QTimer(this);
    m_refresh->setInterval(1000);
    connect(m_refresh, &QTimer::timeout, this, &RunReportDialog::refresh);
    // Has to follow the creation of the value labels and the histogram, since it uses both. The
    // timer is not started here but in showEvent().
    refresh();
}

void RunReportDialog::refresh()
{
    const QList<QPair<QString, QString>> rows = figures();
    // Setting only the text keeps the widgets, and with them the layout, in place. The second
    // bound guards against more rows than there are labels.
    for (qsizetype i = 0; i < rows.size() && i < m_values.size(); ++i)
        m_values.at(i)->setText(rows.at(i).second);
    // Schedules a repaint, in which the bars are computed anew from the report.
    m_histogram->update();
}

// Builds all rows afresh from the report's current state. The labels are constant and only the
// values vary, which lets the form keep its first set of labels. Times in milliseconds are divided
// by 1000.0 rather than 1000 to keep the fraction: 1500 ms disconnected reads "1.5 s".
QList<QPair<QString, QString>> RunReportDialog::figures() const
{
    const RunReport &r = *m_report;
    const LogHistogram &latency = r.acknowledgementLatency();
    const auto ms = [](double value) { return QString::number(value, 'f', 1); };
    return {
        {QStringLiteral("Play position"),
         QStringLiteral("line %1 of %2").arg(r.playPosition()).arg(r.playListLines())},
        {QStringLiteral("Lines played"),
         QStringLiteral("%1 (sent %2, not sent %3, due while down %4)")
             .arg(r.linesPlayed())
             .arg(r.linesSent())
             .arg(r.linesNotSent())
             .arg(r.linesNotConnected())},
        {QStringLiteral("Lines per minute"), QString::number(r.linesPerMinute(), 'f', 1)},
        {QStringLiteral("Commands"), QStringLiteral("%1 Command Sent, %2 NOT Sent")
                                         .arg(r.commandsSent())
                                         .arg(r.commandsNotSent())},
        {QStringLiteral("Follow-ups sent"), QString::number(r.followUpsSent())},
        {QStringLiteral("Acknowledgements"),
         QStringLiteral("%1 (lines acknowledged %2, waiting %3)")
             .arg(r.acknowledgements())
             .arg(r.linesAcknowledged())
             .arg(r.linesAwaitingAcknowledgement())},
        {QStringLiteral("Ack latency (ms)"),
         QStringLiteral("min %1, median %2, mean %3, p95 %4, p99 %5, max %6")
             .arg(ms(latency.min()), ms(latency.quantile(0.5)), ms(latency.mean()),
                  ms(latency.quantile(0.95)), ms(latency.quantile(0.99)), ms(latency.max()))},
        {QStringLiteral("Tick deviation (ms)"),
         QStringLiteral("median %1, max %2")
             .arg(ms(r.tickDeviation().quantile(0.5)), ms(r.tickDeviation().max()))},
        {QStringLiteral("Reconnects"),
         QStringLiteral("%1, disconnected %2 s")
             .arg(r.reconnects())
             .arg(QString::number(r.disconnectedMs() / 1000.0, 'f', 1))},
        {QStringLiteral("Running since"),
         QStringLiteral("%1 (%2 s)")
             .arg(r.startedAt().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                  QString::number(r.durationMs() / 1000.0, 'f', 0))},
    };
}

// Asks figures() again instead of reading the labels, so the text is current even while the dialog
// is hidden and its timer stopped.
QString RunReportDialog::shownText() const
{
    QStringList lines;
    for (const auto &[label, value] : figures())
        lines.append(label + QStringLiteral(": ") + value);
    return lines.join(QLatin1Char('\n'));
}

void RunReportDialog::showEvent(QShowEvent *event)
{
    // The timer does not run while the dialog is hidden, so the figures may be old; refreshing
    // first avoids showing them for up to a second.
    refresh();
    m_refresh->start();
    QDialog::showEvent(event);
}

void RunReportDialog::hideEvent(QHideEvent *event)
{
    // Closing hides the dialog without destroying it, so the timer would otherwise go on
    // refreshing widgets nobody sees. The next showEvent() starts it again.
    m_refresh->stop();
    QDialog::hideEvent(event);
}
