// Our folding of names against Windows' own, unit by unit over the BMP: two
// names that Windows holds as one file must be one name to us as well. The
// other way round is allowed (our table is the newer Unicode's) and only
// counted.

#include "ports/fat_names.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The system's upper case of one unit: the table NTFS and FAT compare names
// with. ntdll exports it; the SDK's headers leave it to the driver kit.
extern "C" __declspec(dllimport) WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR unit);

namespace tavrix {
namespace {

constexpr unsigned kBmpEnd = 0x10000;
constexpr unsigned kSurrogateFirst = 0xD800;
constexpr unsigned kSurrogateLast = 0xDFFF;
constexpr std::size_t kExamplesShown = 32;

std::string Utf8Of(WCHAR unit) {
    char bytes[8];
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, &unit, 1, bytes, sizeof bytes, nullptr, nullptr);
    return std::string(bytes, size > 0 ? static_cast<std::size_t>(size) : 0);
}

// The one unit that UTF-8 text stands for; nullopt for anything else.
std::optional<WCHAR> UnitOf(const std::string& text) {
    WCHAR units[4];
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           units, 4);
    if (size != 1) return std::nullopt;
    return units[0];
}

bool WindowsHoldsEqual(WCHAR a, WCHAR b) { return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

std::string CodeOf(unsigned unit) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unit);
    return code;
}

std::string Listed(const std::vector<std::string>& examples, std::size_t count) {
    std::string text;
    for (const std::string& example : examples) text += " " + example;
    if (count > examples.size()) text += " ...";
    return text;
}

TEST(WinNameFolding, WhatWindowsFoldsTogetherWeFoldTogether) {
    std::size_t windowsMaps = 0, weMap = 0, missed = 0, tablesApart = 0, onlyOurs = 0;
    std::vector<std::string> missedExamples, tablesApartExamples, onlyOursExamples;
    const auto note = [](std::vector<std::string>& examples, std::size_t& count, std::string example) {
        if (++count <= kExamplesShown) examples.push_back(std::move(example));
    };
    for (unsigned c = 0; c < kBmpEnd; ++c) {
        if (c >= kSurrogateFirst && c <= kSurrogateLast) continue;
        const auto unit = static_cast<WCHAR>(c);
        const WCHAR upper = ::RtlUpcaseUnicodeChar(unit);
        if (upper != unit) {
            ++windowsMaps;
            // The documented comparison goes by the same table.
            if (!WindowsHoldsEqual(unit, upper))
                note(tablesApartExamples, tablesApart, CodeOf(c) + "->" + CodeOf(upper));
            if (FoldedName(Utf8Of(unit)) != FoldedName(Utf8Of(upper)))
                note(missedExamples, missed, CodeOf(c) + "->" + CodeOf(upper));
        }
        const std::optional<WCHAR> ours = UnitOf(FoldedName(Utf8Of(unit)));
        ASSERT_TRUE(ours.has_value()) << CodeOf(c) << " folds to no single unit";
        if (*ours != unit) {
            ++weMap;
            if (!WindowsHoldsEqual(unit, *ours)) note(onlyOursExamples, onlyOurs, CodeOf(c) + "->" + CodeOf(*ours));
        }
    }
    std::printf("Windows upper-cases %zu units, we fold %zu; %zu of ours Windows keeps apart:%s\n", windowsMaps,
                weMap, onlyOurs, Listed(onlyOursExamples, onlyOurs).c_str());
    EXPECT_GT(windowsMaps, 0u) << "no upper case from the system at all";
    EXPECT_EQ(tablesApart, 0u) << "RtlUpcaseUnicodeChar and CompareStringOrdinal disagree:"
                               << Listed(tablesApartExamples, tablesApart);
    EXPECT_EQ(missed, 0u) << "Windows folds these and we do not:" << Listed(missedExamples, missed);
}

}  // namespace
}  // namespace tavrix
