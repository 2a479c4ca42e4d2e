#include "text_lines.h"

#include "code_page.h"
#include "failure.h"
#include "huge_pages.h"

#include "whole_file.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Offset = quint32; // four bytes a line keep a long list small

// A growing array of offsets that leaves what it has not written yet untouched, and grows by
// realloc, which moves a large block by remapping it rather than by copying. Running out of
// memory marks it failed instead of throwing: it is filled on reading threads too.
class OffsetList
{
public:
    OffsetList() = default;
    OffsetList(const OffsetList &) = delete;
    OffsetList &operator=(const OffsetList &) = delete;
    OffsetList(OffsetList &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)),
          m_failed(std::exchange(other.m_failed, false))
    {
    }
    ~OffsetList() { std::free(m_data); }

    size_t size() const { return m_size; }
    bool failed() const { return m_failed; }
    Offset operator[](size_t index) const { return m_data[index]; }

    // Room for at least n more at the end, or nullptr when memory ran out.
    Offset *room(size_t n)
    {
        if (m_capacity - m_size < n && !grow(std::max(m_size + n, m_capacity * 2)))
            return nullptr;
        return m_data + m_size;
    }
    void added(size_t n) { m_size += n; }
    bool reserve(size_t capacity) { return capacity <= m_capacity || grow(capacity); }

private:
    bool grow(size_t capacity)
    {
        if (m_failed)
            return false;
        void *data = capacity > std::numeric_limits<size_t>::max() / sizeof(Offset)
                         ? nullptr
                         : std::realloc(m_data, capacity * sizeof(Offset));
        if (!data) {
            m_failed = true;
            return false;
        }
        m_data = static_cast<Offset *>(data);
        m_capacity = capacity;
        if (m_size == 0)
            adviseHugePages(m_data, qint64(capacity) * qint64(sizeof(Offset)));
        return true;
    }

    Offset *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_failed = false;
};

// Appends the offset of every line end in data[from, to): each CR, and each LF that does not
// follow a CR (the LF of a CR LF belongs to the CR's line end). afterCr says whether the byte
// before from was a CR. Play lists can run to millions of lines: where the processor allows
// it, the line ends of 64 bytes are found at once as one bit mask, so a line costs a turn of
// the loop over the mask's bits rather than a search (and a mispredicted exit from it) of its
// own.
void findLineEnds(const char *data, qsizetype from, qsizetype to, bool afterCr, OffsetList &ends)
{
    qsizetype pos = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    quint64 crBefore = afterCr ? 1 : 0;
    for (; pos + 64 <= to; pos += 64) {
        quint64 crs = 0;
        quint64 lfs = 0;
        for (qsizetype i = 0; i < 4; ++i) {
            const __m128i block =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + pos + 16 * i));
            crs |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)))) << (16 * i);
            lfs |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)))) << (16 * i);
        }
        quint64 found = crs | (lfs & ~((crs << 1) | crBefore));
        crBefore = crs >> 63;
        if (found == 0)
            continue;
        Offset *out = ends.room(64);
        if (!out)
            return;
        size_t n = 0;
        for (; found != 0; found &= found - 1)
            out[n++] = Offset(pos + __builtin_ctzll(found));
        ends.added(n);
    }
    afterCr = crBefore != 0;
#endif
    for (; pos < to; ++pos) {
        const char ch = data[pos];
        if (ch == '\r' || (ch == '\n' && !afterCr)) {
            Offset *out = ends.room(1);
            if (!out)
                return;
            *out = Offset(pos);
            ends.added(1);
        }
        afterCr = ch == '\r';
    }
}

quint16 unitAt(const char *data, qsizetype offset, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint16>(data + offset)
                     : qFromLittleEndian<quint16>(data + offset);
}

// findLineEnds for the UTF-16 units in data[from, to), to - from even: the offsets of their
// line ends, in bytes.
void findUtf16LineEnds(const char *data, qsizetype from, qsizetype to, bool bigEndian,
                       OffsetList &ends)
{
    bool afterCr = false;
    for (qsizetype pos = from; pos < to; pos += 2) {
        const quint16 unit = unitAt(data, pos, bigEndian);
        if (unit == '\r' || (unit == '\n' && !afterCr)) {
            Offset *out = ends.room(1);
            if (!out)
                return;
            *out = Offset(pos);
            ends.added(1);
        }
        afterCr = unit == '\r';
    }
}

// The line ends found in one part of a file, from its own offset on.
struct PartEnds
{
    qint64 begin = 0;        // of the part, in bytes
    OffsetList ends;         // offsets in bytes from the start of the file
    size_t first = 0;        // the first that ends a line: 1 for the LF of a CR LF split by parts
    qsizetype firstLine = 0; // the line that ends[first] ends
};

// Finds the line ends of a windows-1252 or UTF-8 file's pieces as they come in, each piece
// while it is still in the cache. A UTF-16 file is split again afterwards.
class LineEndWatcher final : public WholeFileWatcher
{
public:
    void partsPlanned(const std::vector<qint64> &partBegins, qint64 expectedSize) override
    {
        m_off = quint64(expectedSize) > std::numeric_limits<Offset>::max();
        if (m_off)
            return;
        m_parts.resize(partBegins.size());
        for (size_t i = 0; i < partBegins.size(); ++i) {
            m_parts[i].begin = partBegins[i];
            const qint64 end = i + 1 < partBegins.size() ? partBegins[i + 1] : expectedSize;
            // Room for lines of 16 bytes on average: pages of it that stay unused are never
            // touched, and longer lists grow as usual.
            m_parts[i].ends.reserve(size_t((end - partBegins[i]) / 16 + 1));
        }
    }

    void pieceRead(int part, const char *fileBytes, qint64 offset, qint64 size) override
    {
        if (m_off)
            return;
        PartEnds &ends = m_parts[size_t(part)];
        const bool afterCr = offset > ends.begin && fileBytes[offset - 1] == '\r';
        findLineEnds(fileBytes, offset, offset + size, afterCr, ends.ends);
    }

    // The parts' line ends for bytes, the whole file as it was read; empty when they cannot
    // stand for it.
    std::vector<PartEnds> take(const WholeFile &file)
    {
        std::vector<PartEnds> parts = std::move(m_parts);
        if (m_off || !file.watchedWhole)
            return {};
        for (const PartEnds &part : parts) {
            if (part.ends.failed())
                return {};
        }
        return parts;
    }

private:
    std::vector<PartEnds> m_parts;
    bool m_off = false; // too large for the offsets
};

} // namespace

namespace StringList {

QStringList fromTextFile(const QByteArray &bytes)
{
    return TextLines(bytes).toList();
}

} // namespace StringList

struct TextLines::Index
{
    std::vector<PartEnds> parts;
    qsizetype lineEnds = 0;
    Offset textBegin = 0; // where the first line begins: after the byte-order mark
    Offset textEnd = 0;   // where the last line ends: the end, less a UTF-16 file's odd byte
    Offset unit = 1;      // bytes a character's code unit takes
    bool bigEndian = false;

    // Where the line end ending line, 0 <= line < lineEnds, is.
    Offset endOf(qsizetype line) const;
    // Where the line after the line end at end begins.
    Offset after(const char *bytes, Offset end) const;
};

Offset TextLines::Index::endOf(qsizetype line) const
{
    // The last part whose first line is not after line.
    const auto part = std::upper_bound(parts.begin(), parts.end(), line,
                                       [](qsizetype wanted, const PartEnds &candidate) {
                                           return wanted < candidate.firstLine;
                                       }) -
                      1;
    return part->ends[part->first + size_t(line - part->firstLine)];
}

Offset TextLines::Index::after(const char *bytes, Offset end) const
{
    const Offset next = end + unit;
    if (next >= textEnd)
        return next;
    const bool crLf =
        unit == 1 ? bytes[end] == '\r' && bytes[next] == '\n'
                  : unitAt(bytes, end, bigEndian) == '\r' && unitAt(bytes, next, bigEndian) == '\n';
    return crLf ? next + unit : next;
}

QString TextLines::tooLargeText()
{
    return QStringLiteral("The file is too large (4 GiB or more)");
}

TextLines::TextLines(const QByteArray &bytes) : TextLines(bytes, nullptr) {}

TextLines TextLines::readFile(const QString &path, WholeFile &file)
{
    return readFile(path, file, WholeFileReading());
}

TextLines TextLines::readFile(const QString &path, WholeFile &file, const WholeFileReading &reading)
{
    LineEndWatcher watcher;
    // A file too large for the offsets is refused before it is read into memory.
    file = readRegularFile(path, MaxFileBytes, &watcher, reading);
    if (file.status == WholeFile::Status::TooLarge)
        throw Failure(tooLargeText());
    if (file.status != WholeFile::Status::Read)
        return TextLines();
    std::vector<PartEnds> parts = watcher.take(file);
    std::shared_ptr<Index> found;
    if (!parts.empty()) {
        found = std::make_shared<Index>();
        found->parts = std::move(parts);
    }
    return TextLines(file.bytes, std::move(found));
}

// found holds the line ends of windows-1252 or UTF-8 bytes as parts found them, or nothing.
TextLines::TextLines(const QByteArray &bytes, std::shared_ptr<Index> found) : m_bytes(bytes)
{
    static_assert(MaxFileBytes == std::numeric_limits<Offset>::max());
    if (bytes.size() > MaxFileBytes)
        throw Failure(tooLargeText());
    const ByteOrderMark mark = byteOrderMarkOf(bytes);
    m_encoding = mark.encoding;
    const char *data = m_bytes.constData();
    const bool utf16 = m_encoding == TextEncoding::Utf16Le || m_encoding == TextEncoding::Utf16Be;
    std::shared_ptr<Index> index = utf16 || !found ? std::make_shared<Index>() : std::move(found);
    index->textBegin = Offset(mark.length);
    index->textEnd = Offset(bytes.size());
    if (utf16) {
        index->unit = 2;
        index->bigEndian = m_encoding == TextEncoding::Utf16Be;
        m_danglingByte = (bytes.size() - mark.length) % 2 != 0;
        index->textEnd -= m_danglingByte ? 1 : 0;
    }
    if (index->parts.empty()) {
        PartEnds whole;
        whole.begin = mark.length;
        const qsizetype length = index->textEnd - index->textBegin;
        // Room for lines of 16 bytes on average: pages of it that stay unused are never
        // touched, and longer lists grow as usual. A million lines fill 4 MB of it.
        whole.ends.reserve(size_t(length / (utf16 ? 32 : 16) + 1));
        if (utf16)
            findUtf16LineEnds(data, whole.begin, index->textEnd, index->bigEndian, whole.ends);
        else
            findLineEnds(data, whole.begin, index->textEnd, false, whole.ends);
        if (whole.ends.failed())
            throw std::bad_alloc();
        index->parts.push_back(std::move(whole));
    }
    // A CR LF that parts split: the LF that begins a part is no line end of its own.
    qsizetype lines = 0;
    for (size_t i = 0; i < index->parts.size(); ++i) {
        PartEnds &part = index->parts[i];
        part.first = i > 0 && part.ends.size() > 0 && part.ends[0] == part.begin &&
                             data[part.begin] == '\n' && data[part.begin - 1] == '\r'
                         ? 1
                         : 0;
        part.firstLine = lines;
        lines += qsizetype(part.ends.size() - part.first);
    }
    index->lineEnds = lines;
    // A last line without a line end counts; a line end at the very end adds no empty line.
    // A UTF-16 file's odd byte at the end is half a code unit, no character: it is left out,
    // so that it never goes out as a line of its own.
    const Offset lastBegin =
        lines == 0 ? index->textBegin : index->after(data, index->endOf(lines - 1));
    m_size = lines + (lastBegin < index->textEnd ? 1 : 0);
    m_index = std::move(index);
}

QString TextLines::at(qsizetype index) const
{
    const Index &lines = *m_index;
    const char *bytes = m_bytes.constData();
    const Offset begin = index == 0 ? lines.textBegin : lines.after(bytes, lines.endOf(index - 1));
    const Offset end = index < lines.lineEnds ? lines.endOf(index) : lines.textEnd;
    const char *text = bytes + begin;
    const Offset length = end - begin;
    QString line;
    switch (m_encoding) {
    case TextEncoding::Ansi:
        line = Windows1252::decode(QByteArray::fromRawData(text, length));
        break;
    case TextEncoding::Utf8:
        line = decodeUtf8Text(text, length);
        break;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        line = decodeUtf16Text(text, length / 2, m_encoding == TextEncoding::Utf16Be);
        break;
    }
    return line;
}

qsizetype TextLines::firstLineLongerThan(qint64 maxBytes) const
{
    if (m_size == 0)
        return -1;
    const Index &lines = *m_index;
    const char *bytes = m_bytes.constData();
    Offset begin = lines.textBegin;
    qsizetype line = 0;
    for (const PartEnds &part : lines.parts) {
        for (size_t i = part.first; i < part.ends.size(); ++i, ++line) {
            const Offset end = part.ends[i];
            if (qint64(end) - qint64(begin) > maxBytes)
                return line;
            begin = lines.after(bytes, end);
        }
    }
    // The last line, when it has no line end (a UTF-16 file's odd byte is in no line).
    if (line < m_size && qint64(lines.textEnd) - qint64(begin) > maxBytes)
        return line;
    return -1;
}

QStringList TextLines::toList() const
{
    QStringList lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(at(i));
    return lines;
}
