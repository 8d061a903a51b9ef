/*
 * Builds the font from an ordered family list and sizes it in pixels, so logical DPI doesn't
 * change its height.
 */
#include "app/WindowFont.h"

#include <QStringList>

namespace {

const char* const kFontFamily = "ＭＳ Ｐゴシック";
const char* const kFallbackFamily = "IPAPGothic";

} // namespace

QFont WindowFont(int iPixels)
{
    QFont font(QString::fromUtf8(kFontFamily));
    font.setFamilies({QString::fromUtf8(kFontFamily), QString::fromUtf8(kFallbackFamily)});
    font.setPixelSize(iPixels);
    return font;
}
