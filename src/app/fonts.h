#pragma once

#include <QFont>

// The fonts the windows are designed with, each followed by the free face that stands in for
// it where it is not installed (DejaVu Sans on Linux).
namespace Fonts {

// Tahoma 11 px: the windows' own font.
QFont window();

// Segoe UI at a pixel size.
QFont segoe(int pixelSize, bool bold = false, bool italic = false);

} // namespace Fonts
