// The tree mirror on every disk world: what the device's own file system
// holds as one file, and what may stand in a file's place, decide what an
// update writes and whether it may say it succeeded. The FAT world (and
// Wine's drives) hold names without regard to letter case, the others with:
// the outcome is the same on all of them.
#include <iostream>
#include <memory>
#include <optional>

#include "common/failure_kind.h"
#include "common/status_line.h"
#include "contract/world_test.h"
#include "net/server_requests.h"
#include "support/recording_window.h"
#include "support/tree_http.h"
#include "sync/tree_mirror.h"

namespace tavrix::contract {
namespace {

using test::Md5Hex;
using test::TreeHttp;
using Kind = EntryKind;

// The tree mirror of a job on drive `letter` of a world, its server a tree
// in memory.
struct Mirror {
    explicit Mirror(DiskPort& disk, char letter) : drive{letter, ':'} {
        auto tree = std::make_unique<TreeHttp>();
        server = tree.get();
        requests = std::make_unique<ServerRequests>(std::move(tree), ServerEndpoints::ForServer("http://update.test"));
        mirror = std::make_unique<TreeMirror>(*requests, window, status);
        mirror->Target(disk, drive, "12345678");
    }

    // One update from the root; its failure kind.
    int Job() {
        server->downloads.clear();
        mirror->Reset();
        return mirror->SyncDirectory("");
    }

    std::string drive;
    test::RecordingWindow window;
    StatusLine status{window};
    TreeHttp* server = nullptr;
    std::unique_ptr<ServerRequests> requests;
    std::unique_ptr<TreeMirror> mirror;
};

// No temporary file is left in `folder` of the drive.
void ExpectNoTemporaryFiles(DiskPort& disk, const std::string& folder) {
    const std::optional<std::vector<std::string>> names = disk.FileNames(folder);
    ASSERT_TRUE(names.has_value()) << folder;
    for (const std::string& name : *names) EXPECT_FALSE(name.starts_with("~tavrix-update")) << folder << "/" << name;
}

class MirrorContract : public WorldTest {};
TAVRIX_CONTRACT_ON_EVERY_WORLD(MirrorContract);

// Two entries of one listing that the device's disk would hold as one: bad
// data. What comes before is written, nothing is written for the second
// name nor after it, and no update says it succeeded while the listing says
// so; the first name keeps its own bytes, on every later update too.
TEST_P(MirrorContract, NamesTheDiskHoldsAsOneAreBadData) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> tree;  // in listing order
        std::string kept;                                       // written, with its own bytes
        std::vector<std::string> notWritten;                    // no file under these names
    } kCases[] = {
        {.name = "two files that differ only in letter case",
         .tree = {{"docs/Menu.bin", "the menu"}, {"docs/MENU.bin", "other bytes"}, {"docs/z.bin", "after"}},
         .kept = "docs/Menu.bin",
         .notWritten = {"docs/z.bin"}},
        {.name = "a folder and a file of one name in two cases",
         .tree = {{"Docs/a.bin", "in the folder"}, {"docs", "a file"}, {"z.bin", "after"}},
         .kept = "Docs/a.bin",
         .notWritten = {"docs", "z.bin"}},
        {.name = "the second in upper case first",
         .tree = {{"code/KEY.P1", "upper"}, {"code/key.p1", "lower"}},
         .kept = "code/KEY.P1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<World> w = FreshWorld();
        const char d = w->Plug({});
        Mirror m(w->Disk(), d);
        std::string keptBytes;
        for (const auto& [path, content] : c.tree) {
            m.server->Put(path, content);
            if (path == c.kept) keptBytes = content;
        }
        for (int update = 1; update <= 2; ++update) {
            SCOPED_TRACE("update " + std::to_string(update));
            EXPECT_EQ(m.Job(), kFailureData);
            EXPECT_EQ(ReadThrough(w->Disk(), On(d, c.kept)), keptBytes);
            const std::string keptName = c.kept.substr(c.kept.rfind('/') + 1);
            EXPECT_EQ(ReadThrough(w->Disk(), On(d, "md5/" + keptName + ".md5")), Md5Hex(keptBytes));
            for (const std::string& path : c.notWritten) EXPECT_EQ(ReadThrough(w->Disk(), On(d, path)), std::nullopt) << path;
            // The other spelling, where the disk holds it as its own name, is
            // nothing but the first file.
            for (const auto& [path, content] : c.tree) {
                if (path == c.kept || content == keptBytes) continue;
                EXPECT_NE(ReadThrough(w->Disk(), On(d, path)), content) << path << " written";
            }
        }
        ExpectNoTemporaryFiles(w->Disk(), On(d, c.kept.substr(0, c.kept.rfind('/'))));
    }
}

// One checksum file serves every file of a name in the flat "/md5" folder,
// in any letter case, as FAT holds it: it vouches for one of them at most,
// so both come again at every update and both always hold their bytes,
// even when both change to the same new bytes at once.
TEST_P(MirrorContract, OneChecksumFileForNamesThatDifferInCase) {
    const char d = world().Plug({});
    Mirror m(disk(), d);
    const struct {
        std::string docs, code;
    } kVersions[] = {
        {.docs = "docs v1", .code = "code v1"},
        {.docs = "both v2", .code = "both v2"},
        {.docs = "both v2", .code = "both v2"},
        {.docs = "docs v3", .code = "code v3"},
    };
    for (std::size_t i = 0; i < std::size(kVersions); ++i) {
        SCOPED_TRACE("update " + std::to_string(i + 1));
        m.server->Put("docs/Menu.bin", kVersions[i].docs);
        m.server->Put("g_disp/MENU.bin", kVersions[i].code);
        ASSERT_EQ(m.Job(), kFailureNone);
        EXPECT_EQ(ReadThrough(disk(), On(d, "docs/Menu.bin")), kVersions[i].docs);
        EXPECT_EQ(ReadThrough(disk(), On(d, "Function/code/MENU.bin")), kVersions[i].code);
        EXPECT_EQ(m.server->downloads, (std::vector<std::string>{"docs/Menu.bin", "g_disp/MENU.bin"}))
            << "neither may count as current on a checksum file of the other";
    }
}

// Only a regular file on the disk itself is a current file. Whatever else
// stands in its place under its checksum file (a folder, a link, even one
// to the right bytes, a FIFO) is replaced as a wrong file is, and where it
// cannot be, the update fails as the disk refusing: never a success with no
// file there.
TEST_P(MirrorContract, OnlyARegularFileIsCurrent) {
    const std::string right = kOutside.at("secret");  // the bytes the server lists, outside the drive too
    const struct {
        const char* name;
        Entry inPlace;
        int kind;       // of the first update
        bool replaced;  // a regular file with the listed bytes afterwards
    } kCases[] = {
        {.name = "a folder", .inPlace = {.path = "docs/a.bin", .kind = Kind::kFolder}, .kind = kFailureDisk},
        {.name = "a link to the right bytes outside the drive",
         .inPlace = {.path = "docs/a.bin", .kind = Kind::kLinkOut},
         .kind = kFailureNone,
         .replaced = true},
        {.name = "a link to a folder outside",
         .inPlace = {.path = "docs/a.bin", .kind = Kind::kFolderLinkOut},
         .kind = kFailureNone,
         .replaced = true},
        {.name = "a FIFO", .inPlace = {.path = "docs/a.bin", .kind = Kind::kFifo}, .kind = kFailureNone, .replaced = true},
    };
    for (const bool listsFolders : {true, false}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (listsFolders ? "" : ", asked file by file"));
            if (const std::string why = world().CannotHold(c.inPlace.kind); !why.empty()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << why << "\n";
                continue;
            }
            // Where it cannot be replaced (Wine's drives, Windows), the
            // update fails as the disk refusing: it never passes for the file.
            const std::string stays = world().CannotReplace(c.inPlace.kind);
            if (!stays.empty()) std::cout << "[ NOTE     ] " << c.name << " stays: " << stays << "\n";
            const int kind = stays.empty() ? c.kind : kFailureDisk;
            const bool replaced = c.replaced && stays.empty();
            const std::unique_ptr<World> w = FreshWorld();
            const std::map<std::string, std::string> outside = w->Outside();
            const char d = w->Plug({.entries = {c.inPlace, {.path = "md5/a.bin.md5", .content = Md5Hex(right)}}});
            // A disk that cannot list its folders is asked name by name.
            struct NoFolderNames final : DiskPort {
                explicit NoFolderNames(DiskPort& next) : next_(next) {}
                bool PathFileExists(std::string_view p) override { return next_.PathFileExists(p); }
                bool CreateDirectory(std::string_view p) override { return next_.CreateDirectory(p); }
                std::unique_ptr<DiskFile> Open(std::string_view p, OpenMode m) override { return next_.Open(p, m); }
                bool RenameFile(std::string_view f, std::string_view t) override { return next_.RenameFile(f, t); }
                bool RemoveFile(std::string_view p) override { return next_.RemoveFile(p); }
                bool FlushVolume(std::string_view p) override { return next_.FlushVolume(p); }
                std::unique_ptr<DiskPort> PinVolume(char l) override { return next_.PinVolume(l); }
                VolumeLock LockVolume() override { return next_.LockVolume(); }
                DiskPort& next_;
            } askedByName(w->Disk());
            Mirror m(listsFolders ? w->Disk() : askedByName, d);
            m.server->Put("docs/a.bin", right);

            EXPECT_EQ(m.Job(), kind);
            EXPECT_EQ(m.server->downloads, std::vector<std::string>{"docs/a.bin"}) << "never taken for current";
            EXPECT_EQ(ReadThrough(w->Disk(), On(d, "docs/a.bin")), replaced ? std::optional(right) : std::nullopt);
            EXPECT_EQ(w->Outside(), outside) << "nothing outside the drive changes";
            if (!replaced) {
                EXPECT_NE(m.Job(), kFailureNone) << "nor at the next update";
                continue;
            }
            EXPECT_EQ(m.Job(), kFailureNone);
            EXPECT_TRUE(m.server->downloads.empty()) << "the file written is current";
            ExpectNoTemporaryFiles(w->Disk(), On(d, "docs"));
        }
    }
}

}  // namespace
}  // namespace tavrix::contract
