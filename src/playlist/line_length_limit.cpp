/*
 * Finds the first line too long to play, in text already split or in raw bytes as they arrive. The
 * streaming path settles the byte-order mark first, then measures lines across piece borders,
 * keeping only counters and at most one spare byte. Once m_over is set it stays, and the scan
 * takes no more input. Both paths word their refusal through the same text.
 */
#include "line_length_limit.h"

#include "platform/text_lines.h"
#include "platform/whole_file.h"

#include <QtEndian>

namespace LineLengthLimit {

QString refusalText(qsizetype line)
{
    return QStringLiteral("Line %1 is longer than %2 bytes (1 MiB), the longest line the "
                          "program plays")
        .arg(line + 1)
        .arg(MaxLineBytes);
}

std::optional<QString> refusal(const TextLines &lines)
{
    const qsizetype line = lines.firstLineLongerThan(MaxLineBytes);
    if (line < 0)
        return std::nullopt;
    return refusalText(line);
}

bool Scan::add(const char *data, qint64 size)
{
    if (m_over >= 0)
        return false;
    if (!m_markKnown) {
        // The longest mark is three bytes: a shorter file is decided by what it has.
        const qint64 taken = qMin<qint64>(size, 3 - m_head.size());
        m_head.append(data, taken);
        data += taken;
        size -= taken;
        // A file of fewer than three bytes gets no further than this, and it cannot reach the
        // limit.
        if (m_head.size() < 3 && size == 0)
            return true;
        m_markKnown = true;
        const ByteOrderMark mark = byteOrderMarkOf(m_head);
        m_encoding = mark.encoding;
        // The mark belongs to no line: it is cut off and only the rest is counted.
        const QByteArray text = m_head.mid(mark.length);
        m_head.clear();
        addUnits(text.constData(), text.size());
    }
    addUnits(data, size);
    return m_over < 0;
}

void Scan::addUnits(const char *data, qint64 size)
{
    const bool utf16 = m_encoding == TextEncoding::Utf16Le || m_encoding == TextEncoding::Utf16Be;
    const auto endsLine = [this](quint16 unit, qint64 unitBytes) {
        // m_afterCr outlives the call, so a CR ending one piece and an LF starting the next still
        // end one line, not two.
        if (unit == '\n' && m_afterCr) { // the LF of a CR LF
            m_afterCr = false;
            return;
        }
        m_afterCr = unit == '\r';
        if (unit == '\r' || unit == '\n') {
            ++m_line;
            m_length = 0;
            return;
        }
        m_length += unitBytes;
        // A line of exactly 1048576 bytes passes; the next byte or UTF-16 unit marks it.
        if (m_length > MaxLineBytes && m_over < 0)
            m_over = m_line;
    };
    if (!utf16) {
        for (qint64 i = 0; i < size && m_over < 0; ++i)
            endsLine(quint8(data[i]), 1);
        return;
    }
    const bool bigEndian = m_encoding == TextEncoding::Utf16Be;
    qint64 i = 0;
    char pair[2];
    if (m_hasOddByte && size > 0) {
        // The unit cut by the last piece border is completed first; the remaining pairs then start
        // at offset 1.
        pair[0] = m_oddByte;
        pair[1] = data[0];
        m_hasOddByte = false;
        i = 1;
        endsLine(bigEndian ? qFromBigEndian<quint16>(pair) : qFromLittleEndian<quint16>(pair), 2);
    }
    for (; i + 1 < size && m_over < 0; i += 2) {
        const quint16 unit =
            bigEndian ? qFromBigEndian<quint16>(data + i) : qFromLittleEndian<quint16>(data + i);
        endsLine(unit, 2);
    }
    // Half a unit waits for the next piece; at the very end it is the odd byte no line holds.
    if (i < size && m_over < 0) {
        m_oddByte = data[i];
        m_hasOddByte = true;
    }
}

std::optional<QString> refusalOfFile(const QString &path, WholeFile &file)
{
    Scan scan;
    file = scanRegularFile(path, TextLines::MaxFileBytes, PieceBytes,
                           [&scan](const char *data, qint64 size) { return scan.add(data, size); });
    // An unreadable file gives no refusal either, so the caller has to look at file.status.
    if (file.status != WholeFile::Status::Read || scan.lineOverLimit() < 0)
        return std::nullopt;
    return refusalText(scan.lineOverLimit());
}

} // namespace LineLengthLimit
