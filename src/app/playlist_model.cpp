/*
 * Serves the play list as a table: one row a line, with the figures of what became of it when
 * played. setLines() sets the rows and starts their figures anew, after which setWarnedLines(),
 * setPlayPosition() and take() change single rows and announce them through rowChanged().
 * m_figures runs parallel to m_lines, and its size is the row count. Line numbers coming in count
 * from 1, rows from 0. Views read the result back through data(), which computes texts and colours
 * on request.
 */
#include "playlist_model.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>
#include <QTime>
#include <utility>

namespace {

// A count of 0 shows as an empty cell, so that the lines with something to report stand out.
QString countText(quint32 count)
{
    return count ? QString::number(count) : QString();
}

} // namespace

PlayListModel::PlayListModel(QObject *parent) : QAbstractTableModel(parent) {}

void PlayListModel::setLines(const TextLines &lines)
{
    // Lists of different length are not compared line by line, and the loop ends at the first
    // difference.
    bool same = lines.size() == m_lines.size();
    for (qsizetype i = 0; same && i < lines.size(); ++i)
        same = lines.at(i) == m_lines.at(i);
    // The same lines set again keep their figures, marks and play position. Without a reset, views
    // keep their selection and the filter model does not search again.
    if (same) {
        m_lines = lines;
        return;
    }
    beginResetModel();
    m_lines = lines;
    m_figures.assign(size_t(lines.size()), LineFigures());
    m_current = -1;
    // An answer to a line of the old list must not be counted for a row of the new one.
    m_answerExpected = false;
    endResetModel();
}

void PlayListModel::setWarnedLines(const QList<qsizetype> &lines)
{
    // The list replaces the earlier marks: a line no longer in it loses its mark. Numbers outside
    // 1 to the row count are skipped, and duplicates do no harm. Since setLines() overwrites the
    // figures of a changed list, the marks have to be set after it.
    std::vector<bool> warned(m_figures.size(), false);
    for (const qsizetype line : lines) {
        if (line >= 1 && line <= qsizetype(warned.size()))
            warned[size_t(line - 1)] = true;
    }
    for (size_t row = 0; row < m_figures.size(); ++row) {
        // Announcing just the rows whose mark differs spares the views a repaint of a long list.
        if (m_figures[row].warned != warned[row]) {
            m_figures[row].warned = warned[row];
            rowChanged(int(row));
        }
    }
}

int PlayListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_figures.size());
}

int PlayListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PlayListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !validRow(index.row()))
        return {};
    const int row = index.row();
    const LineFigures &figures = m_figures[size_t(row)];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case LineColumn:
            return row + 1;
        case TextColumn: {
            // A line of many kilobytes is laid out only as far as a cell shows.
            const QString text = m_lines.at(row);
            return text.size() > ShownCharacters ? text.left(ShownCharacters) + QChar(0x2026)
                                                 : text;
        }
        case SentColumn:
            return countText(figures.sent);
        case LastSentColumn:
            // A negative time means that the line was not sent yet; 0 is midnight and a valid
            // time.
            return figures.lastSentMsOfDay < 0
                       ? QString()
                       : QTime::fromMSecsSinceStartOfDay(figures.lastSentMsOfDay)
                             .toString(QStringLiteral("hh:mm:ss:zzz"));
        case AcknowledgedColumn:
            // Blank for a line that has not waited for an acknowledgement, so that a shown 0 tells
            // of one that waited without getting any.
            return figures.waited ? QString::number(figures.acknowledged) : QString();
        case LatencyColumn:
            return figures.lastLatencyMs < 0 ? QString()
                                             : QString::number(figures.lastLatencyMs, 'f', 1);
        case NotSentColumn:
            return countText(figures.notSent);
        case FollowUpColumn:
            return countText(figures.followUps);
        default:
            return {};
        }
    case Qt::ToolTipRole:
        if (index.column() == LineColumn && figures.warned)
            return QStringLiteral("The play list check warns of this line (see the line above "
                                  "the table)");
        // The tooltip gives the whole line, which the cell may have cut.
        return index.column() == TextColumn ? QVariant(m_lines.at(row)) : QVariant();
    case Qt::DecorationRole:
        // Only where a style draws it: the model also serves windowless tests.
        if (index.column() == LineColumn && figures.warned &&
            qobject_cast<QApplication *>(QCoreApplication::instance()))
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    case Qt::AccessibleDescriptionRole:
        return index.column() == LineColumn && figures.warned
                   ? QVariant(QStringLiteral("warned by the play list check"))
                   : QVariant();
    case WarnedRole:
        return figures.warned;
    case FullTextRole:
        return m_lines.at(row);
    case Qt::TextAlignmentRole:
        return index.column() == TextColumn ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                            : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // The play position wins over the mark for lines not sent; that one shows again once the
        // position moves on.
        if (row == m_current)
            return QBrush(QColor(255, 236, 160));
        if (figures.notSent)
            return QBrush(QColor(255, 214, 214));
        return {};
    case Qt::ForegroundRole:
        // The light marks take a dark ink of their own, whatever the table's text colour.
        if (row == m_current || figures.notSent)
            return QBrush(QColor(0x10, 0x24, 0x3a));
        return {};
    default:
        return {};
    }
}

QVariant PlayListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles are left to the base class, which numbers the sections.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case LineColumn:
        return QStringLiteral("Line");
    case TextColumn:
        return QStringLiteral("Text");
    case SentColumn:
        return QStringLiteral("Sent");
    case LastSentColumn:
        return QStringLiteral("Last Sent");
    case AcknowledgedColumn:
        return QStringLiteral("Acknowledged");
    case LatencyColumn:
        return QStringLiteral("Latency (ms)");
    case NotSentColumn:
        return QStringLiteral("NOT Sent");
    case FollowUpColumn:
        return QStringLiteral("Follow-up Sent");
    default:
        return {};
    }
}

void PlayListModel::rowChanged(int row)
{
    // Callers may pass -1 for no row. No roles are named in the signal, which tells views that any
    // of them may have changed, colours included.
    if (validRow(row))
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void PlayListModel::setPlayPosition(int line, int lines)
{
    Q_UNUSED(lines);
    const int previous = m_current;
    // Set before the signals go out, since views answer them by reading data(). The previous row
    // is announced as well, or it would keep its highlight.
    m_current = validRow(line - 1) ? line - 1 : -1;
    if (previous == m_current)
        return;
    rowChanged(previous);
    rowChanged(m_current);
    Q_EMIT currentRowChanged(m_current);
}

void PlayListModel::take(const LineOutcome &outcome)
{
    const int row = outcome.line - 1;
    if (!validRow(row))
        return;
    LineFigures &figures = m_figures[size_t(row)];
    switch (outcome.kind) {
    case LineOutcome::Kind::Sent:
        ++figures.sent;
        // The clock is read when the outcome is taken in; the outcome's own fields are not used
        // for it.
        figures.lastSentMsOfDay = QTime::currentTime().msecsSinceStartOfDay();
        // Once a line has waited, this stays set, so a later sending without waiting does not
        // blank its acknowledged count.
        figures.waited = figures.waited || outcome.waitsForAcknowledgement;
        m_answerExpected = true;
        break;
    case LineOutcome::Kind::NotSent:
    case LineOutcome::Kind::FollowUpNotSent:
        // A line or its follow-up that did not go out: each is one "NOT Sent" in the event log.
        ++figures.notSent;
        break;
    case LineOutcome::Kind::FollowUpSent:
        ++figures.followUps;
        break;
    case LineOutcome::Kind::Acknowledged:
        // One flag serves the whole list, and the first valid answer after a sending clears it: of
        // two acknowledgements after one Sent, the second is ignored. A negative latency is turned
        // down first and leaves the flag as it was, so a proper answer can still follow.
        if (outcome.latencyUs < 0 || !std::exchange(m_answerExpected, false))
            return;
        figures.lastLatencyMs = float(double(outcome.latencyUs) / 1000.0);
        // The latency is kept for a line that did not wait too, but the count is for those that
        // did. 12345 microseconds become 12.345 ms, which the cell shows as 12.3.
        if (outcome.waitsForAcknowledgement)
            ++figures.acknowledged;
        // Announced before latencyMeasured, so a slot of that signal finds the row up to date.
        rowChanged(row);
        Q_EMIT latencyMeasured(double(outcome.latencyUs) / 1000.0);
        return;
    case LineOutcome::Kind::NotConnected:
    case LineOutcome::Kind::Missed:
    case LineOutcome::Kind::AcknowledgementTimedOut:
        // These outcomes change no figure, so there is no row to announce.
        return;
    }
    rowChanged(row);
}
