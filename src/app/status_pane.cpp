#include "status_pane.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

StatusPane::StatusPane(QWidget *parent)
    : QPlainTextEdit(parent), m_timeSeparator(timeSeparatorOf(QLocale::system()))
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long run would otherwise grow the undo history without bound.
    setUndoRedoEnabled(false);
    setAccessibleName(QStringLiteral("Status"));
    // Tab moves on to the next control instead of typing a tab into the pane.
    setTabChangesFocus(true);
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, &StatusPane::releaseRepaint);
    connect(this, &QPlainTextEdit::textChanged, this, &StatusPane::onTextChanged);
}

void StatusPane::addStampedLine(QStringView text)
{
    addLine(stampedLine(QTime::currentTime(), m_timeSeparator, text));
}

int StatusPane::documentLineCount() const
{
    const QTextDocument *doc = document();
    const int blocks = doc->blockCount();
    if (doc->lastBlock().length() <= 1) // the last block is empty
        return blocks - 1;
    return blocks;
}

// The readers change nothing the pane shows: the lines they make the document take are the
// ones it already holds for the operator.
int StatusPane::lineCount() const
{
    const_cast<StatusPane *>(this)->takePendingLines();
    return documentLineCount();
}

QStringList StatusPane::lines() const
{
    const_cast<StatusPane *>(this)->takePendingLines();
    QStringList result;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        result.append(block.text());
    if (!result.isEmpty() && result.constLast().isEmpty())
        result.removeLast();
    return result;
}

QString StatusPane::toPlainText() const
{
    const_cast<StatusPane *>(this)->takePendingLines();
    return QPlainTextEdit::toPlainText();
}

void StatusPane::clear()
{
    m_pending.clear();
    QPlainTextEdit::clear();
}

void StatusPane::addLine(QStringView text)
{
    // A burst stays held whole: its older lines, out of sight anyway, are let go at once.
    m_pending.add(text);
    holdRepaint();
}

void StatusPane::takePendingLines()
{
    if (m_pending.isEmpty())
        return;
    QTextDocument *doc = document();
    const StatusLines::Edit edit = m_pending.take(doc->lastBlock().length() <= 1);
    // Taken early, by a reader or the operator, the lines still wait to be painted with the
    // rest (the scroll bars too: their ranges follow the lines).
    if (m_repaintHeld && !m_updatesHeld && m_repaint.isActive()) {
        m_updatesHeld = true;
        setUpdatesEnabled(false);
    }
    m_appending = true;
    QTextCursor cursor(doc);
    // One edit: the document is laid out once for the batch, after the trimming.
    cursor.beginEditBlock();
    if (edit.replaceAll)
        cursor.select(QTextCursor::Document);
    else
        cursor.movePosition(QTextCursor::End);
    cursor.insertText(edit.text);
    const int excess = documentLineCount() - MaxLines;
    if (excess > 0) {
        QTextCursor head(doc);
        head.movePosition(QTextCursor::Start);
        head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
        head.removeSelectedText();
    }
    cursor.endEditBlock(); // the change handler scrolls to the end
    m_appending = false;
}

void StatusPane::holdRepaint()
{
    // The lines wait outside the document, so nothing of the pane needs painting meanwhile.
    if (!m_repaintHeld) {
        m_repaintHeld = true;
        m_heldSince.start();
    }
    const qint64 latest = RepaintLatestMs - m_heldSince.elapsed();
    m_repaint.start(int(std::clamp<qint64>(latest, 0, RepaintQuietMs)));
}

void StatusPane::releaseRepaint()
{
    m_repaint.stop();
    if (!m_repaintHeld)
        return;
    takePendingLines();
    m_repaintHeld = false;
    // Only after a reader took the lines early is the whole pane held and painted again; else
    // the edit repaints what it changed, and the scroll bars only when their ranges move.
    if (m_updatesHeld) {
        m_updatesHeld = false;
        setUpdatesEnabled(true);
    }
}

bool StatusPane::event(QEvent *event)
{
    // The operator edits, selects and copies the whole text, the program's newest lines too.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
        takePendingLines();
        break;
    default:
        break;
    }
    const bool handled = QPlainTextEdit::event(event);
    // A style sheet's background has the viewport drawn over a see-through background, so
    // that every repaint of the lines repaints the pane's frame and every panel beneath it as
    // well. Filled with the same colour (the sheet makes it the palette's base), the viewport
    // covers what is beneath, which is then left alone.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        viewport()->setAutoFillBackground(true);
    return handled;
}

void StatusPane::insertFromMimeData(const QMimeData *source)
{
    // Pasted separators of lines break lines as the program's own do, counted the same.
    if (source->hasText() && StatusLines::hasUnicodeBreak(source->text())) {
        QMimeData plain;
        plain.setText(StatusLines::withUnicodeBreaks(source->text()));
        QPlainTextEdit::insertFromMimeData(&plain);
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

bool StatusPane::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        takePendingLines();
        break;
    default:
        break;
    }
    return QPlainTextEdit::viewportEvent(event);
}

void StatusPane::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Tab leaves the pane as well, as in other multi-line text boxes.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        focusNextPrevChild(event->key() == Qt::Key_Tab &&
                           !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void StatusPane::onTextChanged()
{
    if (m_trimming)
        return;
    m_trimming = true;
    const int excess = documentLineCount() - MaxLines;
    if (excess > 0) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
        cursor.removeSelectedText();
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    m_trimming = false;
    // What the operator types shows at once.
    if (!m_appending)
        releaseRepaint();
}
