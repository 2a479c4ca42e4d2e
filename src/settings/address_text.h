#pragma once

#include <QChar>
#include <QString>

// The server address as the settings hold it. The address goes into the settings file on one
// line of its own, so control characters and line or paragraph separators never stay in it;
// the check-box handler and Save/Apply also trim it of blanks and control codes at both ends.
namespace AddressText {

// The address field's limit: the text field's own default, spelled out because the settings
// file is read in without the field.
constexpr int MaxLength = 32767;

// A character the address never keeps, wherever it stands.
bool isStripped(QChar ch);
// The text as the address field holds it once it is given the text: cut at MaxLength, then
// every stripped character taken out.
QString taken(QString text);
// The text without characters of codes up to 32 at either end.
QString trimmed(const QString &text);

} // namespace AddressText
