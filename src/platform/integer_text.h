#pragma once

#include <QStringView>
#include <optional>

// Text to a 32-bit integer: the whole text must be an optional sign followed by decimal
// digits, or by a hexadecimal number after "$", "x", "X", "0x" or "0X". No blanks, no other
// characters; a value outside the signed 32-bit range is a failure (std::nullopt).
std::optional<qint32> parseInteger(QStringView text);
