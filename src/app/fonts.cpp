/*
 * Builds the fonts from ordered family lists, of which Qt takes the first one installed, sized in
 * pixels so that font DPI does not scale them.
 */
#include "fonts.h"

#include <QStringList>

namespace Fonts {

QFont window()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

QFont segoe(int pixelSize, bool bold, bool italic)
{
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace Fonts
