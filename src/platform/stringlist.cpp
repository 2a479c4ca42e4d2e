#include "stringlist.h"

#include "codepage.h"
#include "failure.h"
#include "hugepages.h"

#include <QtEndian>

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Calls lineFound(begin, length) for each line of bytes that end in CR LF, CR or LF. Play lists
// can run to millions of lines: where the processor allows it, the line ends of 64 bytes are
// found at once as one bit mask, so a line costs a turn of the loop over the mask's bits rather
// than a search (and a mispredicted exit from it) of its own.
template <typename LineFound> void splitBytes(const char *data, qsizetype size, LineFound lineFound)
{
    qsizetype start = 0; // of the line being read
    const auto lineEndAt = [&](qsizetype end) {
        if (end < start)
            return; // the LF of a CR LF
        lineFound(data + start, end - start);
        start = end + 1;
        if (data[end] == '\r' && start < size && data[start] == '\n')
            ++start;
    };
    qsizetype pos = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; pos + 64 <= size; pos += 64) {
        quint64 ends = 0;
        for (qsizetype i = 0; i < 4; ++i) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + pos + 16 * i));
            const unsigned mask = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf))));
            ends |= quint64(mask) << (16 * i);
        }
        for (; ends != 0; ends &= ends - 1)
            lineEndAt(pos + __builtin_ctzll(ends));
    }
#endif
    for (; pos < size; ++pos) {
        if (data[pos] == '\r' || data[pos] == '\n')
            lineEndAt(pos);
    }
    // A last line without a line end counts; a line end at the very end adds no empty line.
    if (start < size)
        lineFound(data + start, size - start);
}

template <typename LineFound>
void splitUtf16(const char *data, qsizetype units, bool bigEndian, LineFound lineFound)
{
    const auto unitAt = [data, bigEndian](qsizetype i) {
        return bigEndian ? qFromBigEndian<quint16>(data + 2 * i)
                         : qFromLittleEndian<quint16>(data + 2 * i);
    };
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < units) {
        const quint16 unit = unitAt(i);
        if (unit != '\r' && unit != '\n') {
            ++i;
            continue;
        }
        lineFound(start, i - start);
        ++i;
        if (unit == '\r' && i < units && unitAt(i) == '\n')
            ++i;
        start = i;
    }
    if (start < units)
        lineFound(start, units - start);
}

bool needsQuotes(const QString &item)
{
    if (item.isEmpty())
        return true;
    for (const QChar ch : item) {
        if (ch.unicode() <= ' ' || ch == u',' || ch == u'"')
            return true;
    }
    return false;
}

bool isSeparatorBlank(QChar ch)
{
    return ch.unicode() >= 1 && ch.unicode() <= 32;
}

} // namespace

namespace StringList {

QStringList fromTextFile(const QByteArray &bytes)
{
    return TextLines(bytes).toList();
}

// An empty list joins to "" and a list of one empty item to "\"\"": empty items are always
// quoted, so the two stay apart.
QString toCommaText(const QStringList &items)
{
    QString result;
    qsizetype length = items.size();
    for (const QString &item : items)
        length += item.size() + 2;
    result.reserve(length);

    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            result += u',';
        const QString &item = items.at(i);
        if (!needsQuotes(item)) {
            result += item;
            continue;
        }
        result += u'"';
        for (const QChar ch : item) {
            if (ch == u'"')
                result += u'"';
            result += ch;
        }
        result += u'"';
    }
    return result;
}

QStringList fromCommaText(const QString &text)
{
    QStringList items;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    const auto skipBlanks = [&] {
        while (pos < size && isSeparatorBlank(text.at(pos)))
            ++pos;
    };

    skipBlanks();
    while (pos < size) {
        QString item;
        if (text.at(pos) == u'"') {
            ++pos;
            // Runs between quotes are copied whole; an unclosed quote runs to the end.
            while (pos < size) {
                qsizetype quote = text.indexOf(u'"', pos);
                if (quote < 0)
                    quote = size;
                item += QStringView(text).mid(pos, quote - pos);
                pos = quote + 1;
                if (quote == size || pos >= size || text.at(pos) != u'"')
                    break;
                item += u'"';
                ++pos;
            }
            pos = qMin(pos, size);
        } else {
            const qsizetype begin = pos;
            while (pos < size && text.at(pos) != u',' && !isSeparatorBlank(text.at(pos)))
                ++pos;
            item = text.mid(begin, pos - begin);
        }
        items.append(item);

        skipBlanks();
        if (pos < size && text.at(pos) == u',') {
            ++pos;
            skipBlanks();
            // A comma at the very end still separates: an empty item follows it.
            if (pos == size)
                items.append(QString());
        }
    }
    return items;
}

} // namespace StringList

TextLines::TextLines(const QByteArray &bytes) : m_bytes(bytes)
{
    if (quint64(bytes.size()) > std::numeric_limits<Offset>::max())
        throw Failure(QStringLiteral("The file is too large (4 GiB or more)"));
    const ByteOrderMark mark = byteOrderMarkOf(bytes);
    m_encoding = mark.encoding;
    if (m_encoding == TextEncoding::Utf16Le || m_encoding == TextEncoding::Utf16Be) {
        const bool bigEndian = m_encoding == TextEncoding::Utf16Be;
        const char *data = m_bytes.constData() + 2;
        const qsizetype units = (m_bytes.size() - 2) / 2;
        splitUtf16(data, units, bigEndian, [this](qsizetype first, qsizetype length) {
            m_spans.push_back({Offset(2 + 2 * first), Offset(2 * length)});
        });
        m_danglingByte = (m_bytes.size() - 2) % 2 != 0;
        if (m_danglingByte) {
            const char last = units == 0 ? 0 : data[2 * units - (bigEndian ? 1 : 2)];
            const bool lastIsLineEnd = units > 0 && data[2 * units - (bigEndian ? 2 : 1)] == 0 &&
                                       (last == '\r' || last == '\n');
            if (m_spans.empty() || lastIsLineEnd)
                m_spans.push_back({Offset(2 + 2 * units), 0});
        }
        return;
    }
    const qsizetype skip = mark.length;
    const char *data = m_bytes.constData() + skip;
    const qsizetype size = m_bytes.size() - skip;
    // Room for lines of 16 bytes on average: pages of it that stay unused are never touched,
    // and longer lists grow as usual. A million lines fill 8 MB of it.
    m_spans.reserve(size_t(size / 16 + 1));
    adviseHugePages(m_spans.data(), qint64(m_spans.capacity()) * qint64(sizeof(Span)));
    splitBytes(data, size, [this, data, skip](const char *begin, qsizetype length) {
        m_spans.push_back({Offset(skip + (begin - data)), Offset(length)});
    });
}

QString TextLines::at(qsizetype index) const
{
    const Span span = m_spans[size_t(index)];
    const char *begin = m_bytes.constData() + span.begin;
    QString line;
    switch (m_encoding) {
    case TextEncoding::Ansi:
        line = AnsiCodePage::decode(QByteArray::fromRawData(begin, span.length));
        break;
    case TextEncoding::Utf8:
        line = decodeUtf8Text(begin, span.length);
        break;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        line = decodeUtf16Text(begin, span.length / 2, m_encoding == TextEncoding::Utf16Be);
        break;
    }
    if (m_danglingByte && index == size() - 1)
        line.append(QChar::ReplacementCharacter);
    return line;
}

QStringList TextLines::toList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(at(i));
    return lines;
}
