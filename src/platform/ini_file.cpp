/*
 * Keeps an ini file as a list of raw lines and encodes anew only the lines that a write touches,
 * so contents() can join the others back as they were read. setContents() looks at the byte order
 * mark first, because splitting, decodeText() and encodeText() all depend on the encoding it
 * gives. parse() tags each line as section, key or other, and findSection() and findKey() search
 * those tags in file order for reads and writes alike.
 */
#include "ini_file.h"

#include "code_page.h"

#include <QtEndian>

namespace {

// Only space and tab count as blanks. The result points into the caller's text, which must outlive
// it.
QStringView trimBlanks(QStringView text)
{
    const auto isBlank = [](QChar ch) { return ch == u' ' || ch == u'\t'; };
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

void IniFile::setContents(const QByteArray &bytes)
{
    m_lines.clear();
    const ByteOrderMark mark = byteOrderMarkOf(bytes);
    m_encoding = mark.encoding;
    m_bom = bytes.left(mark.length);

    // Lines end at CR LF, CR or LF, counted in code units of the encoding.
    const char *data = bytes.constData();
    const qsizetype unit =
        (m_encoding == TextEncoding::Utf16Le || m_encoding == TextEncoding::Utf16Be) ? 2 : 1;
    // An odd last byte of UTF-16 stays out of the lines: with a 2-byte mark and 7 bytes in all, (7
    // - 2) % 2 is 1, so size is 6 and the last byte goes to m_tail.
    const qsizetype size = bytes.size() - (bytes.size() - m_bom.size()) % unit;
    m_tail = bytes.mid(size);
    const auto unitAt = [&](qsizetype at) -> quint16 {
        if (unit == 1)
            return uchar(data[at]);
        return m_encoding == TextEncoding::Utf16Be ? qFromBigEndian<quint16>(data + at)
                                                   : qFromLittleEndian<quint16>(data + at);
    };
    // Shared, so a file of many short lines does not allocate each line end anew.
    const QByteArray crLf = encodeText(QStringLiteral("\r\n"));
    const QByteArray cr = encodeText(QStringLiteral("\r"));
    const QByteArray lf = encodeText(QStringLiteral("\n"));
    // At least the line count, with room for the few lines a save adds.
    m_lines.reserve(bytes.count('\n') + bytes.count('\r') + 16);
    qsizetype start = m_bom.size();
    qsizetype pos = start;
    while (start < size) {
        qsizetype endLength = 0;
        while (pos + unit <= size) {
            const quint16 value = unitAt(pos);
            if (value == '\n') {
                endLength = unit;
                break;
            }
            if (value == '\r') {
                // A CR in the last unit has no unit after it to look at and ends the line by
                // itself.
                endLength =
                    (pos + 2 * unit <= size && unitAt(pos + unit) == '\n') ? 2 * unit : unit;
                break;
            }
            pos += unit;
        }
        // Still 0 when the data ran out before a line end; line.end then stays empty.
        if (endLength == 0)
            pos = size;
        Line line;
        line.bytes = bytes.mid(start, pos - start);
        if (endLength == 2 * unit)
            line.end = crLf;
        else if (endLength == unit)
            line.end = unitAt(pos) == '\r' ? cr : lf;
        parse(line, decodeText(line.bytes));
        m_lines.append(std::move(line));
        // After a final line end start equals size, so no empty line is added behind it.
        start = pos = pos + endLength;
    }
}

// Without a write in between, this gives exactly the bytes that setContents() took.
QByteArray IniFile::contents() const
{
    QByteArray result = m_bom;
    for (const Line &line : m_lines) {
        result += line.bytes;
        result += line.end;
    }
    return result + m_tail;
}

std::optional<QString> IniFile::value(const QString &section, const QString &key) const
{
    const qsizetype keyLine = findKey(findSection(section), key);
    if (keyLine < 0)
        return std::nullopt;
    const Line &line = m_lines.at(keyLine);
    const QString text = decodeText(line.bytes);
    // valueAt is an offset in the decoded text, not in line.bytes, so the line is decoded before
    // the cut.
    QStringView value = trimBlanks(QStringView(text).mid(line.valueAt));
    // The size check keeps a lone quote from counting as both ends of a pair. Blanks inside the
    // quotes stay, as trimming comes first.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    // Cut after the quotes are gone, so they do not count towards the limit.
    return value.left(MaxValueLength).toString();
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    return value(section, key).value_or(defaultValue);
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    return findKey(findSection(section), key) >= 0;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const auto hasLineBreak = [](const QString &text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    const qsizetype sectionLine = findSection(section);
    if (sectionLine < 0) {
        insertLine(m_lines.size(), u'[' + section + u']');
        // The size is read again after the first insert, so the key lands right below its new
        // section line.
        insertLine(m_lines.size(), key + u'=' + value);
        return true;
    }
    const qsizetype keyLine = findKey(sectionLine, key);
    if (keyLine >= 0) {
        Line &line = m_lines[keyLine];
        // The name keeps its spelling from the file, but blanks around it and the equals sign go:
        // "Volume = 5" written with 7 becomes "Volume=7". The line end is not touched.
        const QString text = line.name + u'=' + value;
        line.bytes = encodeText(text);
        // valueAt must be taken anew from the new text: it was 8 in "Volume = 5" and is 7 in
        // "Volume=7".
        parse(line, text);
        return true;
    }
    // After the section's last key, so blank lines that close the section stay after it.
    qsizetype last = sectionLine;
    // In a section without keys last stays at the section line, and the new key goes directly
    // below it.
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        if (m_lines.at(i).kind == Kind::Section)
            break;
        if (m_lines.at(i).kind == Kind::Key)
            last = i;
    }
    insertLine(last + 1, key + u'=' + value);
    return true;
}

void IniFile::parse(Line &line, const QString &text)
{
    // Every parsed field is reset first, because writeString() runs this again on a line that
    // already has a name and an offset.
    line.kind = Kind::Other;
    line.name.clear();
    line.valueAt = 0;
    const QStringView trimmed = trimBlanks(text);
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.indexOf(u']');
        line.kind = Kind::Section;
        // In "[ Main ] x" close is 7, so the 6 characters from index 1 are taken and trimmed to
        // "Main"; text after the bracket is ignored. Without a closing bracket the rest of the
        // line is the name.
        line.name = trimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1)).toString();
        return;
    }
    if (trimmed.startsWith(u';'))
        return;
    // The first equals sign splits the line, so "a=b=c" is key "a" with value "b=c". The search
    // runs on the untrimmed text, since value() applies the offset to the whole decoded line.
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return;
    line.kind = Kind::Key;
    line.name = trimBlanks(QStringView(text).left(equals)).toString();
    line.valueAt = equals + 1;
}

QString IniFile::decodeText(const QByteArray &bytes) const
{
    switch (m_encoding) {
    case TextEncoding::Utf8:
        return decodeUtf8Text(bytes.constData(), bytes.size());
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        // The length is given in 16-bit units, not in bytes.
        return decodeUtf16Text(bytes.constData(), bytes.size() / 2,
                               m_encoding == TextEncoding::Utf16Be);
    case TextEncoding::Ansi:
        break;
    }
    return Windows1252::decode(bytes);
}

QByteArray IniFile::encodeText(const QString &text) const
{
    switch (m_encoding) {
    case TextEncoding::Utf8:
        return text.toUtf8();
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        // Two bytes for each UTF-16 code unit, all filled by the loop. No byte order mark is added
        // here; m_bom holds the file's own.
        QByteArray bytes(2 * text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            char *out = bytes.data() + 2 * i;
            if (m_encoding == TextEncoding::Utf16Be)
                qToBigEndian<quint16>(text.at(i).unicode(), out);
            else
                qToLittleEndian<quint16>(text.at(i).unicode(), out);
        }
        return bytes;
    }
    case TextEncoding::Ansi:
        break;
    }
    return Windows1252::encode(text);
}

qsizetype IniFile::findSection(const QString &section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        if (line.kind == Kind::Section &&
            QString::compare(line.name, section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype sectionLine, const QString &key) const
{
    // findSection() gives -1 for a missing section, so its result can be passed in unchecked.
    if (sectionLine < 0)
        return -1;
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        // Any section line ends the search, even one that repeats the same name.
        if (line.kind == Kind::Section)
            break;
        if (line.kind == Kind::Key && QString::compare(line.name, key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// at may equal the number of lines, which appends.
void IniFile::insertLine(qsizetype at, const QString &text)
{
    const QByteArray lineEnd = encodeText(QStringLiteral("\r\n"));
    // Only the last line can lack a line end; the new line must not run on from it.
    if (at > 0 && m_lines.at(at - 1).end.isEmpty())
        m_lines[at - 1].end = lineEnd;
    Line line;
    line.bytes = encodeText(text);
    line.end = lineEnd;
    // Parsed at once, so the next search finds the new line.
    parse(line, text);
    m_lines.insert(at, line);
}
