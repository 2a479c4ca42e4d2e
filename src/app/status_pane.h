#pragma once

#include "core/status_lines.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTime>
#include <QTimer>

// The status pane: a plain text box that keeps only its newest lines after every change,
// made by the program or typed by the operator, and always shows the end. What it shows of
// the program's texts is StatusLines' to say; the pane lays it out and paints it.
class StatusPane : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int MaxLines = StatusLines::MaxLines;
    static constexpr int MaxShownLineLength = StatusLines::MaxShownLineLength;
    // The program's lines are painted once the pane has been quiet this long, and at the
    // latest this long after the first unpainted line, so that a repaint does not stand
    // between a line that went out and the answer the program waits for.
    static constexpr int RepaintQuietMs = 40;
    static constexpr int RepaintLatestMs = 250;

    explicit StatusPane(QWidget *parent = nullptr);

    static QString timeSeparatorOf(const QLocale &locale)
    {
        return StatusLines::timeSeparatorOf(locale);
    }
    static QString stampedLine(QTime time, const QString &separator, QStringView text)
    {
        return StatusLines::stampedLine(time, separator, text);
    }
    // Adds text as a status line of the current local time, in the user's time separator.
    void addStampedLine(QStringView text);

    // Adds text (which may hold line breaks) as the new last line(s). The text document takes
    // the program's lines when they are painted, or as soon as anything reads or edits the
    // pane: laying a line out costs 0.1-1 ms, which must not delay the socket's next answer.
    void addLine(QStringView text);
    // Lines as the operator sees them: a line break after the last line adds no empty line.
    int lineCount() const;
    QStringList lines() const;
    // These see the program's newest lines as well.
    QString toPlainText() const;
    void clear();
    // True while lines have been added that are not painted yet.
    bool repaintPending() const { return m_repaintHeld; }

protected:
    bool event(QEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Puts the lines added since the last time into the document, trimmed once.
    void takePendingLines();
    int documentLineCount() const;
    void onTextChanged();
    void holdRepaint();
    void releaseRepaint();

    QString m_timeSeparator;
    // The program's lines not in the document yet, no more than it can show.
    StatusLines m_pending;
    bool m_trimming = false;
    bool m_appending = false;
    bool m_repaintHeld = false;
    bool m_updatesHeld = false; // lines were taken early: the pane paints at the release
    QTimer m_repaint;
    QElapsedTimer m_heldSince;
};
