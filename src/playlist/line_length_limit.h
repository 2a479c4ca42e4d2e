#pragma once

#include <QString>
#include <optional>

class TextLines;

// The longest play list line the program plays, shows or checks. Real feed lines are well
// under a kilobyte; a line of hundreds of megabytes would hold the GUI thread for seconds at
// every send and take gigabytes to send and log, so a file holding one is refused whole.
namespace LineLengthLimit {

constexpr qint64 MaxLineBytes = qint64(1) << 20; // 1 MiB of the file's bytes

// Why lines are refused: the first line over the limit, as the refusal's text; nothing when
// every line is within it.
std::optional<QString> refusal(const TextLines &lines);

} // namespace LineLengthLimit
