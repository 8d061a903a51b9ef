#pragma once
#include <QFont>

// The windows' font at iPixels: "ＭＳ Ｐゴシック", or the metric-compatible
// IPAPGothic on systems without it.
QFont WindowFont(int iPixels);
