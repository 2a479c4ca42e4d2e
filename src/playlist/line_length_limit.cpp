#include "line_length_limit.h"

#include "platform/text_lines.h"

namespace LineLengthLimit {

std::optional<QString> refusal(const TextLines &lines)
{
    const qsizetype line = lines.firstLineLongerThan(MaxLineBytes);
    if (line < 0)
        return std::nullopt;
    return QStringLiteral("Line %1 is longer than %2 bytes (1 MiB), the longest line the "
                          "program plays")
        .arg(line + 1)
        .arg(MaxLineBytes);
}

} // namespace LineLengthLimit
