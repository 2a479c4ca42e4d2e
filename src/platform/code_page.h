#pragma once

#include <QByteArray>
#include <QString>

// The program's 8-bit code page: windows-1252. Linux has no "ANSI" code page of its own
// (the locale is UTF-8), so one is fixed here; the socket, the event-log files and play
// list files without a byte-order mark all go through these functions.
namespace Windows1252 {

// Converts text to windows-1252 for the event log and the ini file. A character the code page
// lacks becomes a best-fit substitute where one exists (a letter with diacritics becomes its
// base letter, "ł" becomes "l"), otherwise "?". One character (also one outside the BMP) gives
// exactly one byte. Safe to call from several threads at once.
QByteArray encode(const QString &text);

// Converts text to windows-1252 for the wire: every character the code page lacks becomes the
// code page's default character "?", never a look-alike (the server gets what the code page
// says, not a guess). One character (also one outside the BMP) gives exactly one byte.
QByteArray encodeForWire(const QString &text);

// Sets up the best-fit converters on a worker thread and returns at once, so that the first
// substitute costs no caller the converters' set-up (15-27 ms). Call once at start-up; later
// calls do nothing. encode() works whether or not the set-up has finished.
void prepareBestFit();

// Converts windows-1252 bytes to text; every byte gives exactly one character.
QString decode(const QByteArray &bytes);

// True when every character of text exists in windows-1252 as it is (no substitute needed).
bool canEncode(const QString &text);

} // namespace Windows1252

// What a text file's first bytes say about its encoding: EF BB BF is UTF-8, FF FE UTF-16 LE,
// FE FF UTF-16 BE; anything else is the 8-bit code page, without a mark.
enum class TextEncoding { Ansi, Utf8, Utf16Le, Utf16Be };
struct ByteOrderMark
{
    TextEncoding encoding = TextEncoding::Ansi;
    qsizetype length = 0; // bytes of the mark, 0 for none
};
ByteOrderMark byteOrderMarkOf(const QByteArray &bytes);

// UTF-16 code units as they stand, lone surrogates included.
QString decodeUtf16Text(const char *bytes, qsizetype units, bool bigEndian);

// UTF-8 as it stands in a file whose byte-order mark was already taken off: a U+FEFF at the
// start of the bytes is text and is kept (QString::fromUtf8 would drop it). Malformed bytes
// become U+FFFD.
QString decodeUtf8Text(const char *bytes, qsizetype size);

// UTF-7 (RFC 2152), used for ini values that the code page cannot hold.
namespace Utf7 {

QByteArray encode(const QString &text);

// Decodes UTF-7; on malformed input sets *ok to false (when given) and returns what it could.
QString decode(const QByteArray &bytes, bool *ok = nullptr);

} // namespace Utf7
