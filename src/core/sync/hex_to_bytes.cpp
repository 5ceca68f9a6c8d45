/*
 * Turns a zero-ended run of hex digits into bytes in place, two digits per byte, then ends the
 * bytes with a zero.
 */
#include "sync/hex_to_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavrix {
namespace {

unsigned Digit(char c) {
    const int code = static_cast<unsigned char>(c);
    if (code <= '9') return static_cast<unsigned>(code - '0');
    // Letters are mapped by code: 'A' (65) less 55 gives 10, and 'a' (97) less 87 gives 10.
    if (code <= 'F') return static_cast<unsigned>(code - 55);
    return static_cast<unsigned>(code - 87);
}

}  // namespace

void HexToBytes(std::span<char> area) {
    constexpr std::size_t kMaxBytes = 40;
    if (area.empty()) return;
    const std::size_t digits = strnlen(area.data(), area.size());
    std::size_t bytes = std::min(digits / 2, kMaxBytes);
    // 32 digits in a 33-byte area give 16 bytes and a zero at index 16; an odd last digit is
    // dropped.
    if (bytes >= area.size()) bytes = area.size() - 1;  // room for the closing zero
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned value = (Digit(area[2 * i]) << 4) + Digit(area[2 * i + 1]);
        area[i] = static_cast<char>(value & 0xFF);
    }
    area[bytes] = '\0';
}

}  // namespace tavrix
