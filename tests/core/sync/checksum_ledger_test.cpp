// The checksum ledger: what a checksum file in the flat "/md5" folder says
// of its file, and which file it was written for in a walk, names compared
// as FAT compares them.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "sync/checksum_ledger.h"

namespace tavrix {
namespace {

using Says = ChecksumLedger::Says;

TEST(ChecksumLedger, WhatAChecksumFileSays) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    std::string upper = md5;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto holding = [](std::string content) {
        return [content](test::MemoryDriveE& d) { d.e.Put("md5/a.bin.md5", content); };
    };
    const struct {
        const char* name;
        std::function<void(test::MemoryDriveE&)> arrange;
        std::string listed;
        Says says;
    } kCases[] = {
        {"missing", [](test::MemoryDriveE&) {}, md5, Says::kNothing},
        {"the listed MD5", holding(md5), md5, Says::kListedMd5},
        {"emptied, as a cut-off rewrite leaves it", holding(""), md5, Says::kNothing},
        {"another digest", holding(std::string(32, '1')), md5, Says::kNothing},
        {"the same digest in other letters", holding(upper), md5, Says::kNothing},
        {"a listed text longer than a checksum file is read", holding(md5 + "ff"), md5 + "ff", Says::kNothing},
        {"a folder in its place: the disk refuses", [](test::MemoryDriveE& d) { d.e.Folder("md5/a.bin.md5"); },
         md5, Says::kUnreadable},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        test::MemoryDriveE d;
        d.e.Folder("md5");
        c.arrange(d);
        EXPECT_EQ(ChecksumLedger::Read(d.disk, "E:/md5/a.bin.md5", c.listed), c.says);
    }
}

// One checksum file serves every file of its name in any letter case: what
// it was written for, or let the walk keep, is one file until the next walk.
TEST(ChecksumLedger, OneFileAChecksumFileStandsForInAWalk) {
    ChecksumLedger ledger;
    ledger.Target("E:");
    const std::string path = ledger.PathFor("Menu.bin");
    EXPECT_EQ(path, "E:/md5/Menu.bin.md5");
    const std::string key = ChecksumLedger::KeyOf(ledger.PathFor("MENU.BIN"));
    EXPECT_EQ(key, ChecksumLedger::KeyOf(path)) << "one checksum file on FAT";

    ledger.Written(path, "E:/Function/code/Menu.bin");
    EXPECT_FALSE(ledger.WrittenForAnother(key, "E:/Function/code/MENU.BIN")) << "the same file on FAT";
    EXPECT_TRUE(ledger.WrittenForAnother(key, "E:/Resource/menu.bin"));
    EXPECT_FALSE(ledger.WrittenForAnother(ChecksumLedger::KeyOf(ledger.PathFor("Other.bin")), "E:/Resource/Other.bin"));

    const KeptFile first{"/g_code", "/g_code/Menu.bin", "E:/Function/code/Menu.bin", "md5"};
    const KeptFile second{"/Resource", "/Resource/menu.bin", "E:/Resource/menu.bin", "md5"};
    EXPECT_FALSE(ledger.Keep(key, first).has_value()) << "the first file kept on it";
    const std::optional<KeptFile> earlier = ledger.Keep(key, second);
    ASSERT_TRUE(earlier.has_value()) << "a second file cannot stay on the same checksum file";
    EXPECT_EQ(earlier->diskPath, first.diskPath);
    EXPECT_EQ(earlier->serverPath, first.serverPath);

    ledger.Begin();
    EXPECT_FALSE(ledger.WrittenForAnother(key, "E:/Resource/menu.bin")) << "a new walk";
    EXPECT_FALSE(ledger.Keep(key, second).has_value());
}

}  // namespace
}  // namespace tavrix
