#pragma once
// Dialog units to pixels, as dialog templates are laid out: one horizontal
// unit is a quarter of the dialog font's average character width, one
// vertical unit an eighth of its height. Pure arithmetic, no toolkit.

namespace tavrix::qt {

// The dialog font's base units in pixels.
struct DialogBaseUnits {
    int charWidth = 0;   // average character width
    int charHeight = 0;  // font height (ascent + descent)
};

struct UnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const UnitRect&, const UnitRect&) = default;
};

// The average character width from the width of the 52 letters A-Z a-z,
// rounded as the system's own dialog manager does.
int AverageCharWidth(int alphabetWidth);

// a * b / c rounded to nearest, halves away from zero.
int MulDivRound(int a, int b, int c);

// Each edge is converted on its own, so that adjoining rectangles stay
// adjoining after rounding.
UnitRect MapDialogRect(const UnitRect& units, const DialogBaseUnits& base);

}  // namespace tavrix::qt
