#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// What code_page.cpp asks of the system: the windows-1252 table, the best fit for a character
// it lacks and UTF-7. ICU on Linux (code_page_posix.cpp), Windows' own converters on Windows
// (code_page_win.cpp).
namespace CodePageSystem {

// The character of each byte; false when the system has no such table.
bool windows1252Characters(std::array<char16_t, 256> &chars);
// The byte of ch, or -1 when the code page lacks it (the table above, inverted).
int windows1252Byte(char16_t ch);
// A one-byte substitute for a code point the code page lacks, "?" when there is none. Safe to
// call from several threads at once; code_page.cpp remembers the answers.
char bestFit(char32_t codePoint);

QByteArray utf7Encode(const QString &text);
QString utf7Decode(const QByteArray &bytes, bool *ok);

} // namespace CodePageSystem
