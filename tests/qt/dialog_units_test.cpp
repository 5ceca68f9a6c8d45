// Dialog units to pixels: the rounding of each step and of whole rectangles.
#include "qt/dialog_units.h"

#include <gtest/gtest.h>

namespace tavrix::qt {
namespace {

TEST(DialogUnits, MulDivRoundsToNearestWithHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    const Case cases[] = {
        {0, 7, 4, 0},     {1, 7, 4, 2},     {1, 6, 4, 2},     {1, 5, 4, 1},    {3, 5, 8, 2},
        {231, 9, 4, 520}, {-1, 6, 4, -2},   {-1, 5, 4, -1},   {1, -6, 4, -2},  {5, 3, -2, -8},
        {7, 3, 0, 0},     {100, 19, 8, 238}, {1 << 20, 1 << 12, 1 << 16, 1 << 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(DialogUnits, AverageCharWidthFromTheAlphabet) {
    struct Case {
        int alphabetWidth, expected;
    };
    // (width / 26 + 1) / 2: the half-width sum rounded up on the truncated mean.
    const Case cases[] = {{0, 0}, {25, 0}, {26, 1}, {52, 1}, {78, 2}, {364, 7}, {415, 8}, {416, 8}, {442, 9}};
    for (const Case& c : cases) EXPECT_EQ(AverageCharWidth(c.alphabetWidth), c.expected) << c.alphabetWidth;
}

TEST(DialogUnits, RectanglesMapEdgeByEdge) {
    struct Case {
        UnitRect units;
        DialogBaseUnits base;
        UnitRect expected;
    };
    const Case cases[] = {
        // Base 4 x 8 is one pixel per unit.
        {{10, 3, 211, 58}, {4, 8}, {10, 3, 211, 58}},
        // Base 8 x 16 doubles everything.
        {{36, 18, 86, 12}, {8, 16}, {72, 36, 172, 24}},
        // Odd bases: each edge is rounded, the size is the difference of the
        // rounded edges (not the rounded size).
        {{1, 1, 1, 1}, {6, 12}, {2, 2, 1, 1}},
        {{157, 18, 57, 12}, {9, 19}, {353, 43, 129, 28}},
        {{0, 0, 231, 100}, {9, 19}, {0, 0, 520, 238}},
        // A base of zero collapses everything.
        {{17, 18, 14, 11}, {0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const UnitRect got = MapDialogRect(c.units, c.base);
        EXPECT_EQ(got, c.expected) << c.units.x << "," << c.units.y << "," << c.units.width << "," << c.units.height
                                   << " at " << c.base.charWidth << "x" << c.base.charHeight << " gave " << got.x
                                   << "," << got.y << "," << got.width << "," << got.height;
    }
}

TEST(DialogUnits, NeighboursStayAdjoining) {
    // Two rectangles that touch in units touch in pixels for every base.
    for (int cx = 1; cx <= 12; ++cx) {
        for (int cy = 1; cy <= 24; ++cy) {
            const UnitRect left = MapDialogRect({3, 5, 17, 9}, {cx, cy});
            const UnitRect right = MapDialogRect({20, 14, 11, 7}, {cx, cy});
            EXPECT_EQ(left.x + left.width, right.x) << cx << "x" << cy;
            EXPECT_EQ(left.y + left.height, right.y) << cx << "x" << cy;
        }
    }
}

}  // namespace
}  // namespace tavrix::qt
