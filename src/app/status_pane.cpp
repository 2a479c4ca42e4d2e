#include "status_pane.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <utility>

namespace {

// The separators of lines and paragraphs show as line breaks, and so count as breaks.
QString withUnicodeBreaks(QStringView text)
{
    QString result = text.toString();
    result.replace(QChar::LineSeparator, QLatin1Char('\n'));
    result.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return result;
}

bool hasUnicodeBreak(QStringView text)
{
    return text.contains(QChar::LineSeparator) || text.contains(QChar::ParagraphSeparator);
}

void appendTwoDigits(QString &out, int value)
{
    out.append(QLatin1Char(char('0' + value / 10)));
    out.append(QLatin1Char(char('0' + value % 10)));
}

// Line breaks as the pane keeps them (CR LF, CR and LF each end a line), every line cut to
// its shown head.
QString shownText(QStringView text)
{
    if (hasUnicodeBreak(text))
        return shownText(withUnicodeBreaks(text));
    QString result;
    result.reserve(std::min<qsizetype>(text.size(), StatusPane::MaxShownLineLength + 2));
    // The next CR and LF, each looked up once: a line of megabytes is scanned at memchr speed.
    qsizetype nextCr = text.indexOf(QLatin1Char('\r'));
    qsizetype nextLf = text.indexOf(QLatin1Char('\n'));
    qsizetype start = 0;
    for (;;) {
        if (nextCr >= 0 && nextCr < start)
            nextCr = text.indexOf(QLatin1Char('\r'), start);
        if (nextLf >= 0 && nextLf < start)
            nextLf = text.indexOf(QLatin1Char('\n'), start);
        qsizetype end = text.size();
        if (nextCr >= 0)
            end = nextCr;
        if (nextLf >= 0 && nextLf < end)
            end = nextLf;
        const QStringView line = text.mid(start, end - start);
        if (line.size() > StatusPane::MaxShownLineLength) {
            result.append(line.left(StatusPane::MaxShownLineLength));
            result.append(QChar(0x2026)); // the ellipsis
        } else {
            result.append(line);
        }
        if (end == text.size())
            return result;
        result.append(QLatin1Char('\n'));
        start = end + 1;
        if (end == nextCr && start == nextLf) // CR LF ends one line
            ++start;
    }
}

} // namespace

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

QString StatusPane::timeSeparatorOf(const QLocale &locale)
{
    // The literal text after the hour field of the short time format: "HH.mm" gives ".".
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype at = format.indexOf(QLatin1Char('H'));
    if (at < 0)
        at = format.indexOf(QLatin1Char('h'));
    if (at < 0)
        return QStringLiteral(":");
    while (at < format.size() && format.at(at).toLower() == QLatin1Char('h'))
        ++at;
    QString separator;
    for (; at < format.size() && !format.at(at).isLetter(); ++at) {
        if (format.at(at) != QLatin1Char('\''))
            separator.append(format.at(at));
    }
    const bool plain = !separator.isEmpty() && at < format.size() &&
                       format.at(at) == QLatin1Char('m') &&
                       std::none_of(separator.begin(), separator.end(),
                                    [](QChar ch) { return ch.isLetterOrNumber(); });
    return plain ? separator : QStringLiteral(":");
}

QString StatusPane::stampedLine(QTime time, const QString &separator, QStringView text)
{
    QString line;
    line.reserve(12 + 3 * separator.size() + text.size());
    appendTwoDigits(line, time.hour());
    line.append(separator);
    appendTwoDigits(line, time.minute());
    line.append(separator);
    appendTwoDigits(line, time.second());
    line.append(separator);
    const int ms = time.msec();
    line.append(QLatin1Char(char('0' + ms / 100)));
    appendTwoDigits(line, ms % 100);
    line.append(QStringLiteral(":  "));
    line.append(text);
    return line;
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
    m_pending.append(shownText(text));
    holdRepaint();
    // A burst goes in by batches, so that the texts held stay few.
    if (m_pending.size() >= qsizetype(2) * MaxLines)
        takePendingLines();
}

void StatusPane::takePendingLines()
{
    if (m_pending.isEmpty())
        return;
    const QStringList texts = std::exchange(m_pending, QStringList());
    m_appending = true;
    QTextDocument *doc = document();
    QTextCursor cursor(doc);
    // One edit: the document is laid out once for the batch, after the trimming.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString &shown : texts) {
        // Into the empty last line when the text ends in a line break (or is empty), else a
        // new one.
        if (doc->lastBlock().length() > 1)
            cursor.insertBlock();
        cursor.insertText(shown);
    }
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
    if (!m_repaintHeld) {
        // The scroll bars too: their ranges follow the lines.
        setUpdatesEnabled(false);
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
    setUpdatesEnabled(true); // repaints the whole pane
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
    return QPlainTextEdit::event(event);
}

void StatusPane::insertFromMimeData(const QMimeData *source)
{
    // Pasted separators of lines break lines as the program's own do, counted the same.
    if (source->hasText() && hasUnicodeBreak(source->text())) {
        QMimeData plain;
        plain.setText(withUnicodeBreaks(source->text()));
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
