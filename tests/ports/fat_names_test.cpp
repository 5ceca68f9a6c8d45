#include "ports/fat_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ports/upcase_table.h"

namespace tavrix {
namespace {

constexpr char32_t kBmpEnd = 0x10000;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;

bool IsSurrogate(char32_t unit) { return unit >= kSurrogateFirst && unit <= kSurrogateLast; }

std::string CodeOf(char32_t unit) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unit));
    return code;
}

std::string Utf8Of(char16_t unit) {
    if (unit < 0x80) return std::string(1, static_cast<char>(unit));
    if (unit < 0x800)
        return {static_cast<char>(0xC0 | (unit >> 6)), static_cast<char>(0x80 | (unit & 0x3F))};
    return {static_cast<char>(0xE0 | (unit >> 12)), static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
            static_cast<char>(0x80 | (unit & 0x3F))};
}

// Two names and whether the disk holds them as one file.
TEST(SameFatName, NamesTheDiskHoldsAsOneFile) {
    const struct {
        std::string a;
        std::string b;
        bool same;
    } kCases[] = {
        // ASCII, and the characters next to the letters.
        {.a = "Menu.bin", .b = "MENU.BIN", .same = true},
        {.a = "menu.bin", .b = "menu.bim", .same = false},
        {.a = "a", .b = "ab", .same = false},
        {.a = "", .b = "", .same = true},
        {.a = "`", .b = "@", .same = false},
        {.a = "{", .b = "[", .same = false},
        // Latin-1: é/É, ÿ/Ÿ (outside Latin-1), ÷/× (not letters), µ/Greek Μ.
        {.a = "\xC3\xA9t\xC3\xA9", .b = "\xC3\x89T\xC3\x89", .same = true},
        {.a = "\xC3\xBF", .b = "\xC5\xB8", .same = true},
        {.a = "\xC3\xB7", .b = "\xC3\x97", .same = false},
        {.a = "\xC2\xB5", .b = "\xCE\x9C", .same = true},
        // ß has no one-character upper case: not SS, not ẞ.
        {.a = "stra\xC3\x9F" "e", .b = "STRASSE", .same = false},
        {.a = "\xC3\x9F", .b = "\xE1\xBA\x9E", .same = false},
        {.a = "\xC3\x9F", .b = "\xC3\x9F", .same = true},
        // Latin Extended: ā/Ā, dotless ı and long ſ fold to ASCII, İ to nothing.
        {.a = "\xC4\x81", .b = "\xC4\x80", .same = true},
        {.a = "\xC4\xB1", .b = "i", .same = true},
        {.a = "\xC4\xB1", .b = "I", .same = true},
        {.a = "\xC4\xB0", .b = "i", .same = false},
        {.a = "\xC4\xB0", .b = "I", .same = false},
        {.a = "\xC5\xBF", .b = "s", .same = true},
        {.a = "\xC7\x86", .b = "\xC7\x85", .same = true},  // dž, titlecase Dž
        {.a = "\xC7\x85", .b = "\xC7\x84", .same = true},  // Dž, DŽ
        {.a = "\xC6\x80", .b = "\xC9\x83", .same = true},  // ƀ, Ƀ
        {.a = "\xE1\xBA\x81", .b = "\xE1\xBA\x80", .same = true},  // ẁ, Ẁ
        // Greek: σ and final ς are both Σ.
        {.a = "\xCF\x83", .b = "\xCF\x82", .same = true},
        {.a = "\xCF\x82", .b = "\xCE\xA3", .same = true},
        {.a = "\xCE\xB1", .b = "a", .same = false},
        // Cyrillic: привет/ПРИВЕТ, ё/Ё; Armenian ա/Ա.
        {.a = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         .b = "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
         .same = true},
        {.a = "\xD1\x91", .b = "\xD0\x81", .same = true},
        {.a = "\xD0\xB0", .b = "a", .same = false},
        {.a = "\xD5\xA1", .b = "\xD4\xB1", .same = true},
        // Fullwidth ａ/Ａ fold together, not with ASCII.
        {.a = "\xEF\xBD\x81", .b = "\xEF\xBC\xA1", .same = true},
        {.a = "\xEF\xBD\x81", .b = "a", .same = false},
        {.a = "\xEF\xBC\xA1", .b = "A", .same = false},
        // The Kelvin sign is a letter of its own.
        {.a = "\xE2\x84\xAA", .b = "k", .same = false},
        {.a = "\xE2\x84\xAA", .b = "K", .same = false},
        // Beyond the BMP nothing folds (Deseret 𐐨/𐐀), though it stays itself.
        {.a = "\xF0\x90\x90\xA8", .b = "\xF0\x90\x90\x80", .same = false},
        {.a = "x\xF0\x9F\x98\x80", .b = "X\xF0\x9F\x98\x80", .same = true},
        // Bytes that are not UTF-8 are kept; the letters around them fold.
        {.a = "a\xFF", .b = "A\xFF", .same = true},
        {.a = "\xC3" "a", .b = "\xC3" "A", .same = true},
        {.a = "\xC3", .b = "\xC3\xA9", .same = false},
        {.a = "\xC1\xA1", .b = "\xC1\x81", .same = false},  // overlong a and A
        {.a = "\xE0\x81\xA1", .b = "A", .same = false},       // overlong a
        {.a = "\xED\xA0\x80", .b = "\xED\xA0\x80", .same = true},  // an encoded surrogate
        {.a = "\xF4\x90\x80\x80", .b = "\xF4\x90\x80\x80", .same = true},  // beyond U+10FFFF
        {.a = "\xE2\x84", .b = "\xE2\x84\xAA", .same = false},  // cut short
        // Whole paths.
        {.a = "E:/md5/Menu.bin.md5", .b = "e:/MD5/menu.BIN.md5", .same = true},
        {.a = "E:/Function/code/\xC3\xA9t\xC3\xA9.p1", .b = "E:/FUNCTION/CODE/\xC3\x89T\xC3\x89.P1", .same = true},
        {.a = "E:/Function/code/a.p1", .b = "E:/Function/g_code/a.p1", .same = false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" and \"" << c.b << '"');
        EXPECT_EQ(SameFatName(c.a, c.b), c.same);
        EXPECT_EQ(SameFatName(c.b, c.a), c.same);
        EXPECT_EQ(FoldedName(c.a) == FoldedName(c.b), c.same);
    }
}

TEST(FoldedName, UpperCasesEachBmpCharacter) {
    const struct {
        std::string name;
        std::string folded;
    } kCases[] = {
        {.name = "E:/md5/Menu.bin.md5", .folded = "E:/MD5/MENU.BIN.MD5"},
        {.name = "E:/g_disp/\xC3\xA9t\xC3\xA9.p1", .folded = "E:/G_DISP/\xC3\x89T\xC3\x89.P1"},
        {.name = "stra\xC3\x9F" "e", .folded = "STRA\xC3\x9F" "E"},
        {.name = "\xC3\xBF", .folded = "\xC5\xB8"},                // ÿ: Ÿ
        {.name = "\xC4\xB1x", .folded = "IX"},                    // ı: one byte shorter
        {.name = "\xC9\x90", .folded = "\xE2\xB1\xAF"},           // ɐ: Ɐ, one byte longer
        {.name = "\xCF\x82", .folded = "\xCE\xA3"},               // ς: Σ
        {.name = "\xE2\x84\xAA", .folded = "\xE2\x84\xAA"},       // the Kelvin sign
        {.name = "\xF0\x90\x90\xA8", .folded = "\xF0\x90\x90\xA8"},
        {.name = "a\xFF\xC3" "b\xE2\x84", .folded = "A\xFF\xC3" "B\xE2\x84"},
        {.name = std::string("a\0b", 3), .folded = std::string("A\0B", 3)},
    };
    for (const auto& c : kCases) EXPECT_EQ(FoldedName(c.name), c.folded) << c.name;
}

// A name cut from a longer text ends where its view ends, even part way
// into a character.
TEST(FoldedName, EndsWithTheViewOfTheName) {
    constexpr std::string_view kText = "a\xC3\xA9\xE2\x84\xAA";  // aéK
    const struct {
        std::size_t size;
        std::string folded;
    } kCases[] = {
        {.size = 2, .folded = "A\xC3"},
        {.size = 3, .folded = "A\xC3\x89"},
        {.size = 4, .folded = "A\xC3\x89\xE2"},
        {.size = 5, .folded = "A\xC3\x89\xE2\x84"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(FoldedName(kText.substr(0, c.size)), c.folded) << c.size;
        EXPECT_TRUE(SameFatName(kText.substr(0, c.size), c.folded)) << c.size;
    }
}

// Over the whole BMP: the table gives one upper case that stays itself,
// surrogates stay themselves, and FoldedName folds each character's UTF-8
// as UpperCaseUnit folds the unit.
TEST(UpperCaseUnit, UpperCasesAreTheirOwnUpperCase) {
    int mapped = 0;
    for (char32_t c = 0; c < kBmpEnd; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const char16_t upper = UpperCaseUnit(unit);
        if (upper != unit) ++mapped;
        ASSERT_EQ(UpperCaseUnit(upper), upper) << CodeOf(c) << " maps to " << CodeOf(upper);
        if (IsSurrogate(c) || IsSurrogate(upper)) {
            EXPECT_EQ(upper, unit) << CodeOf(c);
            continue;
        }
        ASSERT_EQ(FoldedName(Utf8Of(unit)), Utf8Of(upper)) << CodeOf(c);
    }
    EXPECT_GT(mapped, 1000) << "units with an upper case of their own";
}

// Only ı and ſ join the ASCII letters; the Kelvin sign, İ and fullwidth
// letters keep out.
TEST(UpperCaseUnit, OnlyDotlessIAndLongSFoldToAscii) {
    constexpr char16_t kDotlessI = 0x0131, kLongS = 0x017F;
    for (char32_t c = 0x80; c < kBmpEnd; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const char16_t upper = UpperCaseUnit(unit);
        if (upper >= 0x80) continue;
        EXPECT_TRUE(unit == kDotlessI || unit == kLongS) << CodeOf(c) << " folds to " << CodeOf(upper);
    }
    EXPECT_EQ(UpperCaseUnit(kDotlessI), u'I');
    EXPECT_EQ(UpperCaseUnit(kLongS), u'S');
    for (char16_t c = 0; c < 0x80; ++c) {
        const char16_t upper = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        EXPECT_EQ(UpperCaseUnit(c), upper) << CodeOf(c);
    }
}

TEST(UpcaseRanges, SortedApartAndOfStrideOneOrTwo) {
    const std::span<const UpcaseRange> ranges = UpcaseRanges();
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const UpcaseRange& r = ranges[i];
        SCOPED_TRACE(testing::Message() << "range " << i << " from " << CodeOf(r.first));
        EXPECT_TRUE(r.stride == 1 || r.stride == 2);
        EXPECT_LE(r.first, r.last);
        EXPECT_EQ((r.last - r.first) % r.stride, 0) << "ends on a unit it does not map";
        EXPECT_NE(r.delta, 0);
        EXPECT_TRUE(r.first + r.delta >= 0 && r.last + r.delta < static_cast<std::int32_t>(kBmpEnd));
        if (i > 0) {
            EXPECT_LT(ranges[i - 1].last, r.first);
        }
    }
}

// Any bytes at all: no crash, folding twice folds nothing more, a name is
// the same as itself and as its folded form.
TEST(FoldedName, AnyBytesFoldOnceAndMatchThemselves) {
    constexpr int kRandomNames = 20000;
    constexpr std::size_t kLongestRandomName = 12;
    std::vector<std::string> names;
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second)
            names.push_back({static_cast<char>(first), static_cast<char>(second)});
    std::mt19937 random(20240611);
    // Mostly the bytes of multi-byte UTF-8, where a decoder goes wrong.
    std::uniform_int_distribution<int> byte(0x70, 0xFF), length(1, kLongestRandomName);
    for (int i = 0; i < kRandomNames; ++i) {
        std::string name(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : name) c = static_cast<char>(byte(random));
        names.push_back(name);
    }
    for (const std::string& name : names) {
        const std::string folded = FoldedName(name);
        ASSERT_EQ(FoldedName(folded), folded) << testing::PrintToString(name);
        ASSERT_TRUE(SameFatName(name, name)) << testing::PrintToString(name);
        ASSERT_TRUE(SameFatName(name, folded)) << testing::PrintToString(name);
    }
}

}  // namespace
}  // namespace tavrix
