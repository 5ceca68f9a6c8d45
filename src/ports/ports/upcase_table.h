#pragma once
// The table behind FoldedName (fat_names.h): Unicode's simple upper case of
// the BMP as ranges, generated into upcase_table.cpp by
// scripts/upcase_table.py.

#include <cstdint>
#include <span>

namespace tavrix {

// The units first, first + stride, ... up to last map to themselves plus
// delta; with stride 2 the units between (the upper cases) map to
// themselves.
struct UpcaseRange {
    std::uint16_t first;
    std::uint16_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

// Sorted by first, not overlapping.
std::span<const UpcaseRange> UpcaseRanges();

}  // namespace tavrix
