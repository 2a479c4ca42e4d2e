#pragma once

#include "platform/code_page.h"

#include <QByteArray>
#include <QString>
#include <optional>

class TextLines;
struct WholeFile;

// The longest play list line the program plays, shows or checks. Real feed lines are well
// under a kilobyte; a line of hundreds of megabytes would hold the GUI thread for seconds at
// every send and take gigabytes to send and log, so a file holding one is refused whole.
namespace LineLengthLimit {

constexpr qint64 MaxLineBytes = qint64(1) << 20; // 1 MiB of the file's bytes

// Why lines are refused: the first line over the limit, as the refusal's text; nothing when
// every line is within it.
std::optional<QString> refusal(const TextLines &lines);

// The refusal's text for line, counted from 0.
QString refusalText(qsizetype line);

// Finds the first line over the limit in a file's bytes as they come, piece by piece, split
// and counted as TextLines splits them (its byte-order mark, CR LF, a lone CR or LF, UTF-16
// units), and holding nothing of them but the byte-order mark's few bytes.
class Scan
{
public:
    // Takes the next size bytes of the file; false once a line is over the limit, when the
    // rest need not be read.
    bool add(const char *data, qint64 size);
    // The line over the limit, counted from 0, or -1 while none is.
    qsizetype lineOverLimit() const { return m_over; }

private:
    void addUnits(const char *data, qint64 size);

    QByteArray m_head; // the first bytes, until the byte-order mark is known
    bool m_markKnown = false;
    TextEncoding m_encoding = TextEncoding::Ansi;
    char m_oddByte = 0; // a UTF-16 unit's first byte, when a piece ended inside it
    bool m_hasOddByte = false;
    bool m_afterCr = false;
    qint64 m_length = 0; // bytes of the current line so far
    qsizetype m_line = 0;
    qsizetype m_over = -1;
};

// Reads path as the play list check does, in pieces of PieceBytes and no further than the
// first line over the limit, and gives that line's refusal; nothing when every line is
// within it, or when the file cannot be read (file then says why, as readRegularFile would).
std::optional<QString> refusalOfFile(const QString &path, WholeFile &file);

// What refusalOfFile holds at most of the file at once.
constexpr qint64 PieceBytes = qint64(256) * 1024;

} // namespace LineLengthLimit
