/*
 * Converts dialog units to pixels with integer arithmetic and round-to-nearest.
 */
#include "qt/dialog_units.h"

#include <cstdint>

namespace tavrix::qt {

// Halves the 26-letter average, rounding up: an alphabet width of 364 gives (14 + 1) / 2 = 7.
int AverageCharWidth(int alphabetWidth) { return (alphabetWidth / 26 + 1) / 2; }

int MulDivRound(int a, int b, int c) {
    if (c == 0) return 0;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    const std::int64_t num = p < 0 ? -p : p;
    const std::int64_t den = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // Rounds the magnitude half up, then restores the sign: 5 * 3 / 2 = 7.5 gives (30 + 2) / 4 =
    // 8, and -7.5 gives -8.
    const std::int64_t q = (2 * num + den) / (2 * den);
    return static_cast<int>(negative ? -q : q);
}

UnitRect MapDialogRect(const UnitRect& u, const DialogBaseUnits& base) {
    // With charWidth 7, x = 10 maps to 17.5, which rounds to 18.
    const int left = MulDivRound(u.x, base.charWidth, 4);
    const int right = MulDivRound(u.x + u.width, base.charWidth, 4);
    const int top = MulDivRound(u.y, base.charHeight, 8);
    const int bottom = MulDivRound(u.y + u.height, base.charHeight, 8);
    return {left, top, right - left, bottom - top};
}

}  // namespace tavrix::qt
