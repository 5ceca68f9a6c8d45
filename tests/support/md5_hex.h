/*
 * Turns bytes into lowercase hexadecimal text, two digits per byte with the high nibble first, and
 * gives a string's MD5 digest in that form.
 */
#pragma once
// Digests as the listings write them: lowercase hexadecimal text.

#include <array>
#include <span>
#include <string>

#include "ports/md5.h"

namespace tavrix::test {

inline std::string HexOf(std::span<const unsigned char> bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        // For example, the byte 0xAB gives 'a' then 'b'.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

inline std::string Md5Hex(const std::string& bytes) {
    std::array<unsigned char, kMd5Size> digest{};
    ComputeMd5(bytes.data(), static_cast<std::uint32_t>(bytes.size()), digest);
    return HexOf(digest);
}

}  // namespace tavrix::test
