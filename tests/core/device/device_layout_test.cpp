// The device's layout, rule by rule: which server folders and files the
// generic code treats apart, and the texts the device reads back. Names are
// the device's as they are: no rule folds letter case (that is FAT's, in the
// checksum ledger and the walk).
#include <gtest/gtest.h>

#include "device/device_layout.h"

namespace tavrix {
namespace {

// Rules match exact names only: letter case counts, a leading slash is needed, and a subfolder or
// a longer name does not match. Of the two code folders, only /g_code is fetched by form, and only
// the /g_code copy of that one .p1 file, along with /Resource/logomsg.drc, is exempt from the
// check.
TEST(DeviceLayout, Rules) {
    using Predicate = bool (*)(std::string_view);
    const struct {
        const char* rule;
        Predicate holds;
        std::string input;
        bool expected;
    } kPredicates[] = {
        {"code folder", &DeviceLayout::IsCodeFolderSource, "/g_code", true},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "/g_disp", true},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "/G_CODE", false},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "g_code", false},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "/g_code/sub", false},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "/Function/code", false},
        {"code folder", &DeviceLayout::IsCodeFolderSource, "", false},
        {"by form", &DeviceLayout::IsFetchedByForm, "/g_code", true},
        {"by form", &DeviceLayout::IsFetchedByForm, "/g_disp", false},
        {"by form", &DeviceLayout::IsFetchedByForm, "/g_code/sub", false},
        {"by form", &DeviceLayout::IsFetchedByForm, "/Function/code", false},
        {"always fetched", &DeviceLayout::IsAlwaysFetched, "V_HARDWORE.p1", true},
        {"always fetched", &DeviceLayout::IsAlwaysFetched, "v_hardwore.p1", false},
        {"always fetched", &DeviceLayout::IsAlwaysFetched, "V_HARDWARE.p1", false},
        {"always fetched", &DeviceLayout::IsAlwaysFetched, "V_HARDWORE.p1.md5", false},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/g_code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1", true},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/Resource/logomsg.drc", true},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/g_disp/AI_IM_HYUNDAI_R_DIAMANTE_02.p1", false},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "AI_IM_HYUNDAI_R_DIAMANTE_02.p1", false},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/Resource/LOGOMSG.DRC", false},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/Resource/logomsg.drc.bak", false},
        {"exempt", &DeviceLayout::IsExemptFromCheck, "/Resource/sub/logomsg.drc", false},
    };
    // Each failure names the rule and the input that broke it.
    for (const auto& c : kPredicates)
        EXPECT_EQ(c.holds(c.input), c.expected) << c.rule << ": \"" << c.input << "\"";

    using Place = std::string (*)(std::string_view);
    // Only /g_code and /g_disp move to /Function/code on the disk; every other folder keeps its
    // server path. A checksum sits under /md5 as the file name plus ".md5", with non-ASCII bytes
    // left as they are.
    const struct {
        const char* rule;
        Place place;
        std::string input;
        std::string expected;
    } kPlaces[] = {
        {"disk folder", &DeviceLayout::DiskFolderOf, "/g_code", "/Function/code"},
        {"disk folder", &DeviceLayout::DiskFolderOf, "/g_disp", "/Function/code"},
        {"disk folder", &DeviceLayout::DiskFolderOf, "/Resource", "/Resource"},
        {"disk folder", &DeviceLayout::DiskFolderOf, "/g_code/sub", "/g_code/sub"},
        {"disk folder", &DeviceLayout::DiskFolderOf, "/G_DISP", "/G_DISP"},
        {"checksum file", &DeviceLayout::ChecksumFileOf, "a.p1", "/md5/a.p1.md5"},
        {"checksum file", &DeviceLayout::ChecksumFileOf, "MENU.bin", "/md5/MENU.bin.md5"},
        {"checksum file", &DeviceLayout::ChecksumFileOf, "caf\xC3\xA9 1.bin", "/md5/caf\xC3\xA9 1.bin.md5"},
    };
    for (const auto& c : kPlaces) EXPECT_EQ(c.place(c.input), c.expected) << c.rule << ": \"" << c.input << "\"";

    // The update log as the device reads it: its serial tail lies where the
    // disk list reads it back, bytes beyond ASCII as they are.
    const struct {
        // Both tails are eight bytes long, the second with two bytes beyond ASCII.
        std::string tail;
        LocalTime time;
        std::string expected;
    } kLogs[] = {
        {"ABCD1234", {2024, 5, 6, 7, 8, 9}, "SN:ABCD1234\r\nUpdate Time:2024-05-06 07:08:09\n"},
        {"\xE9\xE8" "ABCDEF", {2025, 12, 31, 23, 59, 58}, "SN:\xE9\xE8" "ABCDEF\r\nUpdate Time:2025-12-31 23:59:58\n"},
    };
    for (const auto& c : kLogs) {
        // Unlike the fixture's Log helper, the expected text ends at "\n" with no zero byte.
        const std::string text = DeviceLayout::LogText(c.tail, c.time);
        EXPECT_EQ(text, c.expected);
        // Cutting kSerialTailLength bytes at kLogTailOffset must give back the tail exactly,
        // non-ASCII bytes included.
        EXPECT_EQ(text.substr(static_cast<std::size_t>(DeviceLayout::kLogTailOffset), DeviceLayout::kSerialTailLength),
                  c.tail);
    }
}

}  // namespace
}  // namespace tavrix
