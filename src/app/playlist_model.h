#pragma once

#include "platform/text_lines.h"
#include "playlist/line_outcome.h"

#include <QAbstractTableModel>
#include <vector>

// Every line of the loaded play list with what happened to it in this program: how often it
// went out and when last, its acknowledgements and their latency (the runner's measurement, as
// the run report has it), sends that failed and follow-ups sent. Fed with the play session's
// line outcomes and play positions on the GUI thread; each touches one row and signals that
// row alone, so a long list costs a tick nothing more than a short one. It cannot fail.
class PlayListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        LineColumn,
        TextColumn,
        SentColumn,
        LastSentColumn,
        AcknowledgedColumn,
        LatencyColumn,
        NotSentColumn,
        FollowUpColumn,
        ColumnCount
    };
    // The whole text of a line, for the filter.
    static constexpr int FullTextRole = Qt::UserRole + 1;
    // True on a row the play list check warns of.
    static constexpr int WarnedRole = Qt::UserRole + 2;
    // Characters of a line shown in its cell; the tooltip has it all.
    static constexpr int ShownCharacters = 160;

    explicit PlayListModel(QObject *parent = nullptr);

    // A list loaded afresh. The figures are kept when its lines are those shown already (Play
    // pressed again on the same file), otherwise they start from nothing.
    void setLines(const TextLines &lines);
    const TextLines &lines() const { return m_lines; }
    // Marks the lines (from 1) the play list check warns of, and only those; numbers beyond
    // the rows are left out.
    void setWarnedLines(const QList<qsizetype> &lines);
    // The row of the line being played, -1 before the first.
    int currentRow() const { return m_current; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The line being played, counted from 1, of lines.
    void setPlayPosition(int line, int lines);
    // What became of a line (see LineOutcome).
    void take(const LineOutcome &outcome);

Q_SIGNALS:
    void currentRowChanged(int row);
    // A line's acknowledgement took ms.
    void latencyMeasured(double ms);

private:
    struct LineFigures
    {
        quint32 sent = 0;
        quint32 acknowledged = 0;
        quint32 notSent = 0;
        quint32 followUps = 0;
        qint32 lastSentMsOfDay = -1; // wall clock, for the hh:mm:ss:zzz column
        float lastLatencyMs = -1;
        bool waited = false; // some send of it waited for a "*"
        bool warned = false; // the play list check warns of it
    };
    void rowChanged(int row);
    bool validRow(int row) const { return row >= 0 && row < int(m_figures.size()); }

    TextLines m_lines;
    std::vector<LineFigures> m_figures;
    int m_current = -1;
    // A line of the rows shown went out since they were set: a "*" with a latency is its
    // answer (one for a line sent before, or of another list, is not).
    bool m_answerExpected = false;
};
