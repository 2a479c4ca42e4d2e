#include "status_pane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

StatusPane::StatusPane(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long run would otherwise grow the undo history without bound.
    setUndoRedoEnabled(false);
    connect(this, &QPlainTextEdit::textChanged, this, &StatusPane::mem_StatusChange);
}

int StatusPane::lineCount() const
{
    const QTextDocument *doc = document();
    const int blocks = doc->blockCount();
    if (doc->lastBlock().length() <= 1) // the last block is empty
        return blocks - 1;
    return blocks;
}

QStringList StatusPane::lines() const
{
    QStringList result;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        result.append(block.text());
    if (!result.isEmpty() && result.constLast().isEmpty())
        result.removeLast();
    return result;
}

void StatusPane::addLine(const QString &text)
{
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Into the empty last line when the text ends in a line break (or is empty), else a new one.
    if (document()->lastBlock().length() > 1)
        cursor.insertBlock();
    cursor.insertText(normalized);
}

void StatusPane::mem_StatusChange()
{
    if (m_trimming)
        return;
    m_trimming = true;
    const int excess = lineCount() - c_int_MaxCount;
    if (excess > 0) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
        cursor.removeSelectedText();
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    m_trimming = false;
}
