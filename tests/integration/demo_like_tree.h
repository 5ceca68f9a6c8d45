/*
 * Mirrors a demo-like tree onto drive E: of whatever MirrorTest it is given, then runs a second
 * job and checks that only two files are fetched again. Two Start() stages share one fixture: the
 * server's Put() calls come first, then extra.txt is written onto the drive. Both the host-folder
 * and the FAT-image tests use it, so they assert the same disk contents and request counts.
 */
#pragma once
// A tree like the demo's, mirrored onto drive E: by a first update and found
// current by a second: the same case on every disk a mirror fixture gives.

#include <filesystem>
#include <map>
#include <string>

#include "integration/mirror_fixture.h"

namespace tavrix::test {

inline void MirrorDemoLikeTreeThenFindItCurrent(MirrorTest& t) {
    namespace fs = std::filesystem;
    // The length 12 keeps the NUL and the byte after it; building from the bare literal would stop
    // at the NUL.
    const std::string code = std::string("code image\0\xff", 12);
    t.Put("g_code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1", code);
    t.Put("g_code/KEY.p1", "key");
    t.Put("g_disp/MENU.bin", "menu");
    t.Put("Resource/logomsg.drc", "logo");
    t.Put("Resource/fonts/en.fnt", "font");
    t.Put("V_HARDWORE.p1", "hw");
    t.Put("docs/guide.txt", "guide");
    t.Put("docs/internal.txt", "internal");
    // Per the expected map, the names this file lists are not mirrored: internal.txt is not
    // downloaded, the hidden folder is not created, and this file itself does not land either.
    t.Put("docs/.not-downloadable", "internal.txt\nhidden\n");
    t.Put("docs/hidden/x.txt", "x");
    t.Put("empty.bin", "");
    t.Start();
    // This file exists only on the disk and stays after the job, so a file the server does not
    // list is left alone.
    WriteHostFile(t.f->root / "extra.txt", "not listed");

    ASSERT_EQ(t.Job(), 0);
    const std::map<std::string, std::string> expected = {
        {"Function/code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1", code},
        {"Function/code/KEY.p1", "key"},
        {"Function/code/MENU.bin", "menu"},
        {"Resource/logomsg.drc", "logo"},
        {"Resource/fonts/en.fnt", "font"},
        {"V_HARDWORE.p1", "hw"},
        {"docs/guide.txt", "guide"},
        {"extra.txt", "not listed"},
        {"md5/AI_IM_HYUNDAI_R_DIAMANTE_02.p1.md5", Md5Hex(code)},
        {"md5/KEY.p1.md5", Md5Hex("key")},
        {"md5/MENU.bin.md5", Md5Hex("menu")},
        {"md5/logomsg.drc.md5", Md5Hex("logo")},
        {"md5/en.fnt.md5", Md5Hex("font")},
        {"md5/V_HARDWORE.p1.md5", Md5Hex("hw")},
        {"md5/guide.txt.md5", Md5Hex("guide")},
    };
    EXPECT_EQ(t.Disk(), expected);
    EXPECT_FALSE(fs::exists(t.f->root / "g_code")) << "g_code lives in /Function/code";
    EXPECT_FALSE(fs::exists(t.f->root / "docs" / "hidden")) << "a skipped folder is not created";
    EXPECT_EQ(t.f->mirror.Progress().active, 8) << "every downloadable file entry, the empty one included";
    EXPECT_EQ(t.f->mirror.Level(), 0);
    const server::RequestCounts first = t.server->Counts();
    EXPECT_EQ(first.listing, 6) << "root, g_code, g_disp, Resource, fonts, docs";
    EXPECT_EQ(first.downloadPost, 2) << "the files of /g_code";
    // Six are fetched by address: MENU.bin, logomsg.drc, en.fnt, V_HARDWORE.p1, guide.txt and the
    // empty file.
    EXPECT_EQ(first.downloadGet, 6);

    t.server->ResetCounts();
    ASSERT_EQ(t.Job(), 0);
    EXPECT_EQ(t.Disk(), expected);
    const server::RequestCounts second = t.server->Counts();
    EXPECT_EQ(second.listing, 6);
    EXPECT_EQ(second.downloadPost, 0);
    EXPECT_EQ(second.downloadGet, 2) << "only V_HARDWORE.p1 and the empty file come again";
}

}  // namespace tavrix::test
