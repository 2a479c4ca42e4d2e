#pragma once

#include <QString>
#include <QStringList>

// The string list's comma text: a list as one line, and back.
namespace StringList {

// Joins items by commas. An item holding a blank, comma, double quote or a character with a
// code from 0 to 31, and an empty item, is enclosed in double quotes with inner quotes doubled.
QString toCommaText(const QStringList &items);

// Splits a comma text back into items. Characters with codes 1 to 32 between items are
// skipped; a quoted item runs to the next undoubled quote; a bare item runs to the next comma
// or character with a code from 1 to 32. A NUL never ends the text: items travel whole.
// fromCommaText(toCommaText(list)) == list for every list.
QStringList fromCommaText(const QString &text);

} // namespace StringList
