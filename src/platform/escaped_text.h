#pragma once

#include <QString>

// Untrusted text made safe to print or log: each control character (C0, DEL and C1) becomes
// "\x" and two hexadecimal digits, so a CR LF cannot start a forged line and an ESC or NUL
// cannot act on the terminal of whoever reads the log. Everything else stays as it is.
namespace EscapedText {

bool isControl(char16_t code);
// Appends the escape of one control character, e.g. "\x0d" for CR.
void appendControl(QString &out, char16_t code);
// text with its control characters escaped; text itself when it has none.
QString controlsEscaped(const QString &text);

} // namespace EscapedText
