#include "status_lines.h"

#include <algorithm>

namespace {

void appendTwoDigits(QString &out, int value)
{
    out.append(QLatin1Char(char('0' + value / 10)));
    out.append(QLatin1Char(char('0' + value % 10)));
}

// Removes the lines beyond MaxLines from the head of blocks; true when some went.
bool trimHead(QStringList &blocks)
{
    const int excess = StatusLines::lineCount(blocks) - StatusLines::MaxLines;
    if (excess <= 0)
        return false;
    blocks.erase(blocks.begin(), blocks.begin() + excess);
    return true;
}

// Inserts text, whose line breaks are LFs, at the end of the last block.
void insertAtEnd(QStringList &blocks, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('\n'));
    blocks.last().append(parts.constFirst());
    blocks.append(parts.mid(1));
}

} // namespace

QString StatusLines::timeSeparatorOf(const QLocale &locale)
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

QString StatusLines::stampedLine(QTime time, const QString &separator, QStringView text)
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

// The separators of lines and paragraphs show as line breaks, and so count as breaks.
QString StatusLines::withUnicodeBreaks(QStringView text)
{
    QString result = text.toString();
    result.replace(QChar::LineSeparator, QLatin1Char('\n'));
    result.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return result;
}

bool StatusLines::hasUnicodeBreak(QStringView text)
{
    return text.contains(QChar::LineSeparator) || text.contains(QChar::ParagraphSeparator);
}

QString StatusLines::shownText(QStringView text)
{
    if (hasUnicodeBreak(text))
        return shownText(withUnicodeBreaks(text));
    QString result;
    result.reserve(std::min<qsizetype>(text.size(), MaxShownLineLength + 2));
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
        if (line.size() > MaxShownLineLength) {
            result.append(line.left(MaxShownLineLength));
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

int StatusLines::lineCount(const QStringList &blocks)
{
    if (blocks.isEmpty())
        return 0;
    return int(blocks.size()) - (blocks.constLast().isEmpty() ? 1 : 0);
}

void StatusLines::add(QStringView text)
{
    // Into the empty last line when the text before ended in a line break (or was empty),
    // else a new one; a first text goes where the document says when the edit is taken.
    if (!m_blocks.constLast().isEmpty())
        m_blocks.append(QString());
    insertAtEnd(m_blocks, shownText(text));
    ++m_added;
    if (trimHead(m_blocks))
        m_overflowed = true;
}

StatusLines::Edit StatusLines::take(bool lastLineEmpty)
{
    Edit edit;
    if (m_added == 0)
        return edit;
    edit.replaceAll = m_overflowed;
    edit.text = m_blocks.join(QLatin1Char('\n'));
    // Appended to a last line that holds text, the first added text begins a line of its own.
    if (!edit.replaceAll && !lastLineEmpty)
        edit.text.prepend(QLatin1Char('\n'));
    clear();
    return edit;
}

void StatusLines::clear()
{
    m_blocks = QStringList{QString()};
    m_added = 0;
    m_overflowed = false;
}

void StatusLines::applyTo(QStringList &blocks, const Edit &edit)
{
    if (edit.replaceAll)
        blocks = QStringList{QString()};
    if (blocks.isEmpty())
        blocks.append(QString());
    insertAtEnd(blocks, edit.text);
    trimHead(blocks);
}
