#pragma once

#include "code_page.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

struct WholeFile;
struct WholeFileReading;

// The string list's text file form; its comma text is in comma_text.h.
namespace StringList {

// Decodes a whole text file into lines. A UTF-8 (EF BB BF), UTF-16 LE (FF FE) or
// UTF-16 BE (FE FF) byte-order mark selects that encoding and is not part of the first line;
// otherwise the bytes are windows-1252. Lines end at CR LF, a lone CR or a lone LF; a last
// line without a line end counts, a line end at the very end adds no empty line. Nothing is
// trimmed; a UTF-16 file's odd last byte is left out. The lines of TextLines, all at once;
// throws Failure for a file of 4 GiB or more.
QStringList fromTextFile(const QByteArray &bytes);

} // namespace StringList

// A text file's lines, found once and decoded one at a time when asked for. Large play lists
// load at about the speed of reading them, and hold little more than their bytes. Lines are
// split and decoded as StringList::fromTextFile describes. Copies share the lines.
class TextLines
{
public:
    // The largest file the lines can be found in: four bytes an offset.
    static constexpr qint64 MaxFileBytes = 0xFFFFFFFF;
    // The reason given for a larger one.
    static QString tooLargeText();

    TextLines() = default;
    // Throws Failure for a file of 4 GiB or more.
    explicit TextLines(const QByteArray &bytes);

    // Reads path into file as readRegularFile(path) does, and finds the lines while the bytes
    // come in rather than in a second pass over them. No lines unless file.status is Read;
    // throws Failure as the constructor does.
    static TextLines readFile(const QString &path, WholeFile &file,
                              const WholeFileReading &reading);
    static TextLines readFile(const QString &path, WholeFile &file);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The line at index, 0 <= index < size().
    QString at(qsizetype index) const;
    QStringList toList() const;
    // The first line longer than maxBytes bytes of the file (its line end not counted), or -1.
    // One pass over the line ends: no line is decoded.
    qsizetype firstLineLongerThan(qint64 maxBytes) const;
    // A UTF-16 file ended in an odd byte, half a code unit, which no line holds.
    bool droppedOddByte() const { return m_danglingByte; }

    struct Index;

private:
    TextLines(const QByteArray &bytes, std::shared_ptr<Index> found);

    QByteArray m_bytes;
    TextEncoding m_encoding = TextEncoding::Ansi;
    std::shared_ptr<const Index> m_index;
    qsizetype m_size = 0;
    bool m_danglingByte = false; // a UTF-16 file with an odd byte at its end
};
