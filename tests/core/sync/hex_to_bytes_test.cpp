/*
 * Checks HexToBytes, which turns a zero-ended text of hex digits in a char area into bytes at the
 * start of that same area and writes a zero byte after the last one. The tests fix how digits map
 * to values and that nothing outside the given area is written.
 */
#include "sync/hex_to_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tavrix {
namespace {

TEST(HexToBytes, DigitRules) {
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72",
         {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}},
        {"900150983CD24FB0D6963F7D28E17F72",
         {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}},
        {"0aF0", {0x0a, 0xf0}},
        {"g0", {static_cast<unsigned char>(('g' - 87) << 4)}},     // no validation: 'g' is 16
        {"G1", {static_cast<unsigned char>((('G' - 87) << 4) + 1)}},  // above 'F': code minus 87
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zero-filled and one longer than the longest text, so a copied text is zero-ended.
        std::array<char, 33> area{};
        std::memcpy(area.data(), c.text, std::strlen(c.text));
        HexToBytes(area);
        for (std::size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(area[i]), c.bytes[i]) << i;
        // For "0aF0", '0' and 'a' give 0x0a and 'F' and '0' give 0xf0, so the zero lands at index
        // 2.
        EXPECT_EQ(area[c.bytes.size()], '\0');
    }
}

TEST(HexToBytes, NeverWritesPastItsArea) {
    // 90 digits in an area of 91: at most 40 bytes come out.
    std::array<char, 100> memory;
    memory.fill('#');
    std::memset(memory.data(), 'a', 90);
    memory[90] = '\0';
    HexToBytes(std::span<char>(memory.data(), 91));
    EXPECT_EQ(static_cast<unsigned char>(memory[39]), 0xaa);
    EXPECT_EQ(memory[40], '\0');
    EXPECT_EQ(std::string(memory.data() + 91, 9), std::string(9, '#'));

    // A text without its zero byte inside the area stays inside the area.
    std::array<char, 8> small;
    small.fill('f');
    // Six digits and no zero byte: three bytes come out, index 3 becomes zero, and indexes 6 and 7
    // keep their 'f'.
    HexToBytes(std::span<char>(small.data(), 6));
    EXPECT_EQ(small[3], '\0');
    EXPECT_EQ(std::string(small.data() + 6, 2), "ff");
}

}  // namespace
}  // namespace tavrix
