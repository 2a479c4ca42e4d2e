#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The string list's text forms: loading a text file and the comma text.
namespace StringList {

// Decodes a whole text file into lines. A UTF-8 (EF BB BF), UTF-16 LE (FF FE) or
// UTF-16 BE (FE FF) byte-order mark selects that encoding and is not part of the first line;
// otherwise the bytes are windows-1252. Lines end at CR LF, a lone CR or a lone LF; a last
// line without a line end counts, a line end at the very end adds no empty line. Nothing is
// trimmed.
QStringList fromTextFile(const QByteArray &bytes);

// Joins items by commas. An item holding a blank, comma, double quote or a character with a
// code from 0 to 31, and an empty item, is enclosed in double quotes with inner quotes doubled.
QString toCommaText(const QStringList &items);

// Splits a comma text back into items. Characters with codes 1 to 32 between items are
// skipped; a quoted item runs to the next undoubled quote; a bare item runs to the next comma
// or character with a code from 1 to 32. A NUL never ends the text: items travel whole.
// fromCommaText(toCommaText(list)) == list for every list.
QStringList fromCommaText(const QString &text);

} // namespace StringList
