// What the core relies on from the device disk's files, on every implementation.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <future>
#include <optional>
#include <string_view>

#include "contract/world_test.h"

namespace tavrix::contract {
namespace {

using Kind = EntryKind;

// world() arranges volumes and disk() is the port under test. The macro runs every TEST_P below on
// each world it names.
class DiskPortContract : public WorldTest {};
TAVRIX_CONTRACT_ON_EVERY_WORLD(DiskPortContract);

// Meant for an upper-case letter only: 'E' becomes 'e'.
char Lower(char letter) { return static_cast<char>(letter - 'A' + 'a'); }

// The three ways to open; a refused path must fail in each of them.
constexpr OpenMode kModes[] = {OpenMode::kRead, OpenMode::kCreate, OpenMode::kExistingWrite};

// A case left out of a test's table where the world cannot arrange it.
void NoteLeftOut(const std::string& what, const std::string& why) {
    // Printed so that a case a world cannot arrange shows in the output instead of passing unseen.
    std::cout << "[ NOTE     ] left out, " << what << ": " << why << "\n";
}

// Why `world` cannot hold one of `entries`; empty when it holds them all.
std::string CannotHoldAll(const World& world, const std::vector<Entry>& entries) {
    // Returns the first reason the world gives.
    for (const Entry& e : entries)
        if (std::string why = world.CannotHold(e.kind); !why.empty()) return why;
    return {};
}

// Those of `entries` that `world` can hold; each one left out is noted.
std::vector<Entry> Holdable(const World& world, const std::vector<Entry>& entries) {
    // Kept in their given order, so a folder still comes before the entries inside it.
    std::vector<Entry> held;
    for (const Entry& e : entries) {
        if (const std::string why = world.CannotHold(e.kind); !why.empty()) {
            NoteLeftOut("the entry \"" + e.path + "\"", why);
        } else {
            held.push_back(e);
        }
    }
    return held;
}

// Each a path that a lax reading would take to a file of the drive (a.bin),
// to a new name in it or out of it; every operation on it must fail.
TEST_P(DiskPortContract, PathsResolveOnlyInsideTheDrive) {
    // Drive d holds folder x and file a.bin. On(d) is the drive's name without a trailing slash,
    // which the refused paths build on.
    const char d =
        world().Plug({.entries = {{.path = "x", .kind = Kind::kFolder}, {.path = "a.bin", .content = "data"}}});
    const std::string drive = On(d);
    // sizeof counts the final terminator, so minus one keeps "/a.bin", an embedded NUL and ".txt".
    // A C string would cut this path short at "/a.bin".
    static constexpr char kWithNul[] = "/a.bin\0.txt";
    const struct {
        const char* name;
        std::string path;
    } kRefused[] = {
        {.name = "the root's parent", .path = drive + "/../made"},
        {.name = "a parent inside", .path = drive + "/x/../made"},
        {.name = "a parent inside, to a file", .path = drive + "/x/../a.bin"},
        {.name = "a dot", .path = drive + "/./a.bin"},
        {.name = "an empty name", .path = drive + "//a.bin"},
        {.name = "a trailing slash", .path = drive + "/made/"},
        {.name = "a backslash", .path = drive + "/x\\made"},
        {.name = "a backslash for the first slash", .path = drive + "\\a.bin"},
        {.name = "a NUL byte", .path = drive + std::string(kWithNul, sizeof kWithNul - 1)},
        {.name = "no slash after the drive", .path = drive + "a.bin"},
        {.name = "no drive", .path = "/a.bin"},
        {.name = "a digit for a drive", .path = "1:/a.bin"},
        {.name = "two letters for a drive", .path = std::string{d, d} + ":/a.bin"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        // None of these paths may even be seen as existing.
        EXPECT_FALSE(disk().PathFileExists(c.path));
        for (OpenMode mode : kModes) EXPECT_EQ(disk().Open(c.path, mode), nullptr) << static_cast<int>(mode);
        EXPECT_FALSE(disk().CreateDirectory(c.path));
        // Each path is refused as source and as target alike; a.bin is the real file, and
        // moved.bin is a name that must not appear.
        EXPECT_FALSE(disk().RenameFile(c.path, drive + "/moved.bin"));
        EXPECT_FALSE(disk().RenameFile(drive + "/a.bin", c.path));
        EXPECT_FALSE(disk().RemoveFile(c.path));
        EXPECT_FALSE(disk().FlushVolume(c.path));
    }
    // After all the refused calls, a.bin is still there with its data.
    EXPECT_EQ(ReadThrough(disk(), drive + "/a.bin"), "data") << "neither truncated, moved nor removed";
    // None of the calls made any of the names the paths aim at.
    for (const char* made : {"made", "x/made", "moved.bin"}) EXPECT_FALSE(disk().PathFileExists(On(d, made))) << made;
}

TEST_P(DiskPortContract, EitherCaseOfTheDriveLetter) {
    const char d = world().Plug({.entries = {{.path = "a.bin", .content = "data"}}});
    // "e:" for drive E: the drive's name in lower case.
    const std::string lower{Lower(d), ':'};
    EXPECT_TRUE(disk().PathFileExists(lower));
    EXPECT_EQ(ReadThrough(disk(), lower + "/a.bin"), "data");
    // Creating through the lower-case name lands on the same drive, as the upper-case read shows.
    std::unique_ptr<DiskFile> made = disk().Open(lower + "/made.bin", OpenMode::kCreate);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(WriteDurablyAndClose(*made, std::string_view("made")));
    EXPECT_EQ(ReadThrough(disk(), On(d, "made.bin")), "made");
    EXPECT_TRUE(disk().CreateDirectory(lower + "/folder"));
    EXPECT_TRUE(disk().PathFileExists(On(d, "folder")));

    // A view pinned by the lower-case letter answers paths in either case.
    const std::unique_ptr<DiskPort> pinned = disk().PinVolume(Lower(d));
    EXPECT_EQ(ReadThrough(*pinned, On(d, "a.bin")), "data");
    EXPECT_EQ(ReadThrough(*pinned, lower + "/a.bin"), "data");
}

// Links on the disk lead nowhere: neither through a linked folder nor to a
// linked file, and nothing outside the drive is read, made or changed.
TEST_P(DiskPortContract, SymbolicLinksAreNotFollowed) {
    // Worlds that cannot hold links skip the whole test.
    for (Kind kind : {Kind::kFolderLinkOut, Kind::kLinkOut})
        if (const std::string why = world().CannotHold(kind); !why.empty()) GTEST_SKIP() << why;
    const char d = world().Plug(
        {.entries = {{.path = "out", .kind = Kind::kFolderLinkOut}, {.path = "secret-link", .kind = Kind::kLinkOut}}});
    // What lies outside the drive before the attempts, compared after them. It must not be empty,
    // or the comparison would prove nothing.
    const std::map<std::string, std::string> outside = world().Outside();
    ASSERT_FALSE(outside.empty());
    const struct {
        const char* name;
        std::function<bool(DiskPort&)> succeeds;
    } kAttempts[] = {
        {"see through a linked folder", [&](DiskPort& disk) { return disk.PathFileExists(On(d, "out/secret")); }},
        {"read through a linked folder",
         [&](DiskPort& disk) { return disk.Open(On(d, "out/secret"), OpenMode::kRead) != nullptr; }},
        {"create through a linked folder",
         [&](DiskPort& disk) { return disk.Open(On(d, "out/new"), OpenMode::kCreate) != nullptr; }},
        {"make a folder through a linked folder",
         [&](DiskPort& disk) { return disk.CreateDirectory(On(d, "out/made")); }},
        {"rename through a linked folder",
         [&](DiskPort& disk) { return disk.RenameFile(On(d, "out/secret"), On(d, "out/taken")); }},
        {"remove through a linked folder", [&](DiskPort& disk) { return disk.RemoveFile(On(d, "out/secret")); }},
        {"read a linked file",
         [&](DiskPort& disk) { return disk.Open(On(d, "secret-link"), OpenMode::kRead) != nullptr; }},
        {"write a linked file",
         [&](DiskPort& disk) { return disk.Open(On(d, "secret-link"), OpenMode::kExistingWrite) != nullptr; }},
        {"create over a linked file",
         [&](DiskPort& disk) { return disk.Open(On(d, "secret-link"), OpenMode::kCreate) != nullptr; }},
        {"rename a linked file", [&](DiskPort& disk) { return disk.RenameFile(On(d, "secret-link"), On(d, "taken")); }},
    };
    // Each attempt runs on the plain disk and must fail.
    for (const auto& attempt : kAttempts) EXPECT_FALSE(attempt.succeeds(disk())) << attempt.name;
    EXPECT_EQ(world().Outside(), outside);
    // The links stay visible as entries even though nothing goes through them.
    EXPECT_TRUE(disk().PathFileExists(On(d, "out"))) << "the link itself is there";
    EXPECT_TRUE(disk().PathFileExists(On(d, "secret-link")));
    // The rename of the link to taken did not happen.
    EXPECT_FALSE(disk().PathFileExists(On(d, "taken")));
}

// A folder's file names are those Open would open there: no folder, no
// link (to a file or a folder), no FIFO; nothing is listed through a link,
// nor anything but a folder.
TEST_P(DiskPortContract, FileNamesAreTheRegularFiles) {
    // Holdable drops the kinds this world cannot make, so the rest of the test still runs.
    const char d = world().Plug({.entries = Holdable(world(), {{.path = "a.bin"},
                                                               {.path = "sub", .kind = Kind::kFolder},
                                                               {.path = "sub/x.bin"},
                                                               {.path = "sub/deeper", .kind = Kind::kFolder},
                                                               {.path = "sub/fifo", .kind = Kind::kFifo},
                                                               {.path = "out", .kind = Kind::kFolderLinkOut},
                                                               {.path = "secret-link", .kind = Kind::kLinkOut}})});
    // Sorted, since listing order is no part of the contract.
    const auto sorted = [](std::optional<std::vector<std::string>> names) {
        if (names) std::sort(names->begin(), names->end());
        return names;
    };
    using Names = std::vector<std::string>;
    // The root lists only a.bin: not sub, not the linked folder, not the linked file.
    EXPECT_EQ(sorted(disk().FileNames(On(d))), (Names{"a.bin"}));
    EXPECT_EQ(sorted(disk().FileNames(On(Lower(d)))), (Names{"a.bin"}));
    // sub lists x.bin only, not the deeper folder or the FIFO.
    EXPECT_EQ(sorted(disk().FileNames(On(d, "sub"))), (Names{"x.bin"}));
    // An empty folder lists as an empty vector; a link, a file or a missing name gives nullopt
    // instead.
    EXPECT_EQ(disk().FileNames(On(d, "sub/deeper")), Names{});
    EXPECT_EQ(disk().FileNames(On(d, "out")), std::nullopt) << "a linked folder";
    EXPECT_EQ(disk().FileNames(On(d, "a.bin")), std::nullopt) << "a file";
    EXPECT_EQ(disk().FileNames(On(d, "missing")), std::nullopt);
}

TEST_P(DiskPortContract, OpenModes) {
    constexpr const char* kOld = "0123456789";
    // A create truncates. An existing-write keeps what it does not overwrite: "xy" over
    // "0123456789" gives "xy23456789". A read opening takes no write.
    constexpr struct {
        const char* name;
        bool existing;  // there before, holding kOld
        OpenMode mode;
        bool opens;
        const char* reads;  // what the opened file reads from its start
        bool writes;        // whether "xy" written at its start is taken
        const char* after;  // the file then; nullptr: not there
    } kCases[] = {
        {.name = "read a missing file", .existing = false, .mode = OpenMode::kRead, .opens = false},
        {.name = "write a missing file", .existing = false, .mode = OpenMode::kExistingWrite, .opens = false},
        {.name = "create a missing file",
         .existing = false,
         .mode = OpenMode::kCreate,
         .opens = true,
         .reads = "",
         .writes = true,
         .after = "xy"},
        {.name = "create over a file",
         .existing = true,
         .mode = OpenMode::kCreate,
         .opens = true,
         .reads = "",
         .writes = true,
         .after = "xy"},
        {.name = "write a file",
         .existing = true,
         .mode = OpenMode::kExistingWrite,
         .opens = true,
         .reads = kOld,
         .writes = true,
         .after = "xy23456789"},
        {.name = "read a file",
         .existing = true,
         .mode = OpenMode::kRead,
         .opens = true,
         .reads = kOld,
         .writes = false,
         .after = kOld},
    };
    // Case i works on caseI.bin. Only the cases marked existing get that file beforehand, holding
    // kOld.
    const auto name = [](std::size_t i) { return "case" + std::to_string(i) + ".bin"; };
    NewVolume volume;
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        if (kCases[i].existing) volume.entries.push_back({.path = name(i), .content = kOld});
    const char d = world().Plug(volume);

    // Empty where the world can rewrite through one opening.
    const std::string noRewrite = world().CannotRewriteInOneOpening();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        SCOPED_TRACE(c.name);
        // Where old data cannot be written over through the opening that
        // read or truncated it, the case stops short of its write.
        const bool writeLeftOut = c.existing && c.writes && !noRewrite.empty();
        if (writeLeftOut) NoteLeftOut(std::string("the write of ") + c.name, noRewrite);
        const std::string path = On(d, name(i));
        std::unique_ptr<DiskFile> file = disk().Open(path, c.mode);
        EXPECT_EQ(file != nullptr, c.opens);
        // A file that opens against the table is reported by the line above and used no further.
        if (file && c.opens) {
            EXPECT_EQ(ReadRest(*file), c.reads);
            if (!writeLeftOut) {
                // Seek back to the start before the write, since the read above moved past it.
                EXPECT_TRUE(file->Seek(0));
                EXPECT_EQ(file->Write(std::string_view("xy")), c.writes);
                if (c.writes) {
                    // Sync after a taken write, so what is read back below has gone through the
                    // file's flush.
                    EXPECT_TRUE(file->Sync());
                }
            }
            EXPECT_TRUE(file->Close());
        }
        // With the write left out, the file holds what it read: kOld, or nothing after a create
        // over it.
        if (const char* after = writeLeftOut ? c.reads : c.after) {
            EXPECT_EQ(ReadThrough(disk(), path), after);
        } else {
            EXPECT_FALSE(disk().PathFileExists(path)) << "never created";
        }
    }

    // Reading from an offset, to the end and past it.
    std::unique_ptr<DiskFile> file = disk().Open(On(d, name(std::size(kCases) - 1)), OpenMode::kRead);
    ASSERT_NE(file, nullptr);
    // The last case is the read of an existing file holding kOld. From offset 7, an 8-byte buffer
    // takes the 3 bytes 789, and the next read returns 0 at the end.
    ASSERT_TRUE(file->Seek(7));
    std::array<char, 8> tail{};
    ASSERT_EQ(file->Read(tail), 3);
    EXPECT_EQ(std::string(tail.data(), 3), "789");
    EXPECT_EQ(file->Read(tail), 0);
    EXPECT_TRUE(file->Close());
}

// A Linux-formatted stick may hold anything: a FIFO in place of a file would
// hang the tool if opening it waited for a writer.
TEST_P(DiskPortContract, OnlyRegularFilesOpenAndOpeningNeverWaits) {
    // Holdable may leave the FIFO out, so the folder is still tried on every world.
    const std::vector<Entry> entries =
        Holdable(world(), {{.path = "fifo", .kind = Kind::kFifo}, {.path = "folder", .kind = Kind::kFolder}});
    const char d = world().Plug({.entries = entries});
    for (const Entry& entry : entries) {
        const char* name = entry.path.c_str();
        for (OpenMode mode : kModes) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(static_cast<int>(mode)));
            // Run on another thread, so an Open that waits shows as a timeout after 3 s instead of
            // hanging the test.
            std::future<bool> opened =
                std::async(std::launch::async, [&] { return disk().Open(On(d, name), mode) != nullptr; });
            if (opened.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
                ADD_FAILURE() << "opening waits";
                // Unblocking lets the stuck Open return, so get() below can end.
                world().Unblock(d, name);
            }
            // Whatever happened, neither a FIFO nor a folder may open.
            EXPECT_FALSE(opened.get());
        }
    }
    // Only where the FIFO was made.
    if (world().CannotHold(Kind::kFifo).empty()) {
        EXPECT_TRUE(disk().PathFileExists(On(d, "fifo"))) << "it is there, just no file to open";
        EXPECT_EQ(disk().Open(On(d, "fifo"), OpenMode::kRead), nullptr) << "not replaced by a created file";
    }
    // The failed opens left the folder a folder.
    EXPECT_TRUE(disk().CreateDirectory(On(d, "folder/inside"))) << "still a folder";
}

TEST_P(DiskPortContract, CreateDirectory) {
    const char d =
        world().Plug({.entries = {{.path = "folder", .kind = Kind::kFolder}, {.path = "file", .content = "data"}}});
    // Order matters: "made/deeper" needs the "made" of the first case. The root and any existing
    // name refuse, as do a path under a file and a path with no parent.
    constexpr struct {
        const char* name;
        const char* path;
        bool creates;
    } kCases[] = {
        {.name = "in the root", .path = "made", .creates = true},
        {.name = "in a folder", .path = "folder/made", .creates = true},
        {.name = "in a folder just made", .path = "made/deeper", .creates = true},
        {.name = "an existing folder", .path = "folder", .creates = false},
        {.name = "over a file", .path = "file", .creates = false},
        {.name = "with no parent", .path = "missing/made", .creates = false},
        {.name = "under a file", .path = "file/made", .creates = false},
        {.name = "the root", .path = "", .creates = false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = On(d, c.path);
        // Whether the path was there before, so that a refused call is seen to change nothing.
        const bool there = disk().PathFileExists(path);
        EXPECT_EQ(disk().CreateDirectory(path), c.creates);
        EXPECT_EQ(disk().PathFileExists(path), there || c.creates);
        if (!c.creates) continue;
        // Each folder made refuses a second making, does not open as a file, and takes a new file.
        EXPECT_FALSE(disk().CreateDirectory(path)) << "already there";
        EXPECT_EQ(disk().Open(path, OpenMode::kRead), nullptr) << "a folder, no file";
        EXPECT_NE(disk().Open(path + "/inside.bin", OpenMode::kCreate), nullptr) << "a folder that takes files";
    }
    // The file that refused to become a folder keeps its data.
    EXPECT_EQ(ReadThrough(disk(), On(d, "file")), "data");
    EXPECT_FALSE(disk().PathFileExists(On(d, "missing")));
}

// Each case in a folder of its own; the other drive has the same folders, so
// that a rename across drives has the same folder names on both sides.
TEST_P(DiskPortContract, RenameFileReplacesAFileInItsFolderOnly) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* from;
        const char* to;
        bool toOtherDrive = false;
        bool renames;
        std::map<std::string, std::string> files;  // files then
        std::vector<std::string> folders;          // folders then
        std::vector<std::string> absent;           // names not there then
    };
    // Only a rename within one folder succeeds, onto a new name or over a file. Every other case
    // leaves both names as they were.
    const Case kCases[] = {
        {.name = "to a new name",
         .entries = {{.path = "a.tmp", .content = "new"}},
         .from = "a.tmp",
         .to = "a.bin",
         .renames = true,
         .files = {{"a.bin", "new"}},
         .absent = {"a.tmp"}},
        {.name = "over a file",
         .entries = {{.path = "a.tmp", .content = "new"}, {.path = "a.bin", .content = "old"}},
         .from = "a.tmp",
         .to = "a.bin",
         .renames = true,
         .files = {{"a.bin", "new"}},
         .absent = {"a.tmp"}},
        {.name = "into another folder",
         .entries = {{.path = "a.tmp", .content = "new"}, {.path = "sub", .kind = Kind::kFolder}},
         .from = "a.tmp",
         .to = "sub/a.bin",
         .renames = false,
         .files = {{"a.tmp", "new"}},
         .absent = {"sub/a.bin"}},
        {.name = "out of a folder",
         .entries = {{.path = "sub/a.tmp", .content = "new"}},
         .from = "sub/a.tmp",
         .to = "a.bin",
         .renames = false,
         .files = {{"sub/a.tmp", "new"}},
         .absent = {"a.bin"}},
        {.name = "onto another drive",
         .entries = {{.path = "a.tmp", .content = "new"}},
         .from = "a.tmp",
         .to = "a.bin",
         .toOtherDrive = true,
         .renames = false,
         .files = {{"a.tmp", "new"}}},
        {.name = "over a folder",
         .entries = {{.path = "a.tmp", .content = "new"}, {.path = "a.bin", .kind = Kind::kFolder}},
         .from = "a.tmp",
         .to = "a.bin",
         .renames = false,
         .files = {{"a.tmp", "new"}},
         .folders = {"a.bin"}},
        {.name = "a folder",
         .entries = {{.path = "dir", .kind = Kind::kFolder}},
         .from = "dir",
         .to = "moved",
         .renames = false,
         .folders = {"dir"},
         .absent = {"moved"}},
        {.name = "a FIFO",
         .entries = {{.path = "pipe", .kind = Kind::kFifo}},
         .from = "pipe",
         .to = "a.bin",
         .renames = false,
         .absent = {"a.bin"}},
        {.name = "a missing file",
         .entries = {{.path = "a.bin", .content = "old"}},
         .from = "missing",
         .to = "a.bin",
         .renames = false,
         .files = {{"a.bin", "old"}}},
    };
    // Case i lives in caseI/ on E and, through its keep file, under the same name on F.
    const auto folder = [](std::size_t i) { return "case" + std::to_string(i) + "/"; };
    NewVolume volume{.letter = 'E'};
    NewVolume otherVolume{.letter = 'F'};
    // Marks the cases this world cannot arrange, so that both loops skip the same ones.
    std::vector<bool> leftOut(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        // Pushed before the check, so F gets every case's folder even when E leaves the case out.
        otherVolume.entries.push_back({.path = folder(i) + "keep", .content = "other drive"});
        if (const std::string why = CannotHoldAll(world(), kCases[i].entries); !why.empty()) {
            NoteLeftOut(kCases[i].name, why);
            leftOut[i] = true;
            continue;
        }
        // A copy, so the table's entry keeps its path unprefixed.
        for (Entry e : kCases[i].entries) {
            e.path = folder(i) + e.path;
            volume.entries.push_back(e);
        }
    }
    // The letters asked for are E and F; the ones actually given come back in d and other.
    const char d = world().Plug(volume);
    const char other = world().Plug(otherVolume);

    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        if (leftOut[i]) continue;
        // Only the across-drive case names the other drive for its target.
        const std::string to = On(c.toOtherDrive ? other : d, folder(i) + c.to);
        // The source is always on d, in the case's folder.
        EXPECT_EQ(disk().RenameFile(On(d, folder(i) + c.from), to), c.renames);
        for (const auto& [name, content] : c.files)
            EXPECT_EQ(ReadThrough(disk(), On(d, folder(i) + name)), content) << name;
        // A name that is still a folder takes a new folder inside.
        for (const std::string& name : c.folders)
            EXPECT_TRUE(disk().CreateDirectory(On(d, folder(i) + name + "/still"))) << name;
        for (const std::string& name : c.absent) EXPECT_FALSE(disk().PathFileExists(On(d, folder(i) + name))) << name;
        if (c.toOtherDrive) {
            // Nothing arrived on the other drive under the target's name.
            EXPECT_FALSE(disk().PathFileExists(to));
        }
        // The other drive's keep file is untouched in every case.
        EXPECT_EQ(ReadThrough(disk(), On(other, folder(i) + "keep")), "other drive");
    }
}

TEST_P(DiskPortContract, RemoveFileTakesAnythingButAFolder) {
    constexpr struct {
        const char* name;
        const char* path;
        std::optional<Kind> kind;  // what is there; none: nothing
        bool removes;
    } kCases[] = {
        {.name = "a file", .path = "file", .kind = Kind::kFile, .removes = true},
        {.name = "a FIFO (a leftover of any kind goes)", .path = "fifo", .kind = Kind::kFifo, .removes = true},
        {.name = "a link, not what it leads to", .path = "link", .kind = Kind::kLinkOut, .removes = true},
        {.name = "a folder", .path = "folder", .kind = Kind::kFolder, .removes = false},
        {.name = "a missing file", .path = "missing", .removes = false},
        {.name = "the root", .path = "", .removes = false},
    };
    NewVolume volume;
    std::vector<bool> leftOut(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        // The missing file and the root have nothing to plug.
        if (!c.kind) continue;
        if (const std::string why = world().CannotHold(*c.kind); !why.empty()) {
            NoteLeftOut(c.name, why);
            leftOut[i] = true;
        } else {
            // Only a file gets content; the other kinds get none.
            const char* content = *c.kind == Kind::kFile ? "data" : "";
            volume.entries.push_back({.path = c.path, .kind = *c.kind, .content = content});
        }
    }
    const char d = world().Plug(volume);
    // A snapshot outside the drive, so removing the link is seen to leave its target as it was.
    const std::map<std::string, std::string> outside = world().Outside();
    // Empty where this world can remove FIFOs.
    const std::string fifosStay = world().CannotRemoveFifos();
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        SCOPED_TRACE(c.name);
        if (leftOut[i]) continue;
        const std::string path = On(d, c.path);
        const bool there = disk().PathFileExists(path);
        // Where FIFOs cannot be removed, the disk must say so and leave it.
        const bool removes = c.removes && !(c.kind == Kind::kFifo && !fifosStay.empty());
        // The note says why the FIFO stays.
        if (removes != c.removes) std::cout << "[ NOTE     ] " << fifosStay << "\n";
        EXPECT_EQ(disk().RemoveFile(path), removes);
        // A removed name is gone; a refused one is there exactly if it was before.
        EXPECT_EQ(disk().PathFileExists(path), there && !removes);
        // Removal works once; a second call finds nothing.
        if (removes) {
            EXPECT_FALSE(disk().RemoveFile(path)) << "nothing left to remove";
        }
    }
    EXPECT_EQ(world().Outside(), outside);
}

// ---- pinned views

// What a pinned view is asked to do; each succeeds once on a volume of kPinnedTree.
struct Operation {
    // A name for the failure message, and the call, which reports whether it worked on drive d.
    const char* name;
    std::function<bool(DiskPort&, char)> succeeds;
};

// Several operations rely on kPinnedTree as plugged: the rename needs b.tmp, the removal needs
// c.bin, and the folder needs its name free. So the list succeeds in full only once on a volume.
const Operation kOperations[] = {
    {"see the root", [](DiskPort& disk, char d) { return disk.PathFileExists(On(d)); }},
    {"see a file", [](DiskPort& disk, char d) { return disk.PathFileExists(On(d, "a.bin")); }},
    {"read a file", [](DiskPort& disk, char d) { return disk.Open(On(d, "a.bin"), OpenMode::kRead) != nullptr; }},
    {"write a file",
     [](DiskPort& disk, char d) { return disk.Open(On(d, "a.bin"), OpenMode::kExistingWrite) != nullptr; }},
    {"create a file",
     [](DiskPort& disk, char d) { return disk.Open(On(d, "made.bin"), OpenMode::kCreate) != nullptr; }},
    {"make a folder", [](DiskPort& disk, char d) { return disk.CreateDirectory(On(d, "made")); }},
    {"rename a file", [](DiskPort& disk, char d) { return disk.RenameFile(On(d, "b.tmp"), On(d, "b.bin")); }},
    {"remove a file", [](DiskPort& disk, char d) { return disk.RemoveFile(On(d, "c.bin")); }},
    {"list the root", [](DiskPort& disk, char d) { return disk.FileNames(On(d)).has_value(); }},
    {"read a file in a folder",
     [](DiskPort& disk, char d) { return disk.Open(On(d, "sub/d.bin"), OpenMode::kRead) != nullptr; }},
    {"create a file in a folder",
     [](DiskPort& disk, char d) { return disk.Open(On(d, "sub/made.bin"), OpenMode::kCreate) != nullptr; }},
    {"list a folder", [](DiskPort& disk, char d) { return disk.FileNames(On(d, "sub")).has_value(); }},
    {"flush the volume", [](DiskPort& disk, char d) { return disk.FlushVolume(On(d)); }},
    {"flush the volume of a file", [](DiskPort& disk, char d) { return disk.FlushVolume(On(d, "a.bin")); }},
};

// Three files in the root and one in sub: the tree every pinned-view test plugs.
const std::vector<Entry> kPinnedTree = {{.path = "a.bin", .content = "a"},
                                        {.path = "b.tmp", .content = "b"},
                                        {.path = "c.bin", .content = "c"},
                                        {.path = "sub/d.bin", .content = "d"}};

// A view of `d` that has already worked in a folder of its volume, so that
// whatever it keeps of that folder is put to the test as well.
std::unique_ptr<DiskPort> PinAndUse(World& w, char d) {
    // Opening sub/d.bin puts the view to work in a folder. The view is returned even when that
    // fails, for the caller's checks.
    std::unique_ptr<DiskPort> view = w.Disk().PinVolume(d);
    EXPECT_TRUE(view != nullptr && view->Open(On(d, "sub/d.bin"), OpenMode::kRead) != nullptr);
    return view;
}

// The volume of `d` as kPinnedTree made it: nothing of kOperations reached it.
void ExpectUntouched(DiskPort& disk, char d) {
    // Each file holds the one letter kPinnedTree gave it.
    EXPECT_EQ(ReadThrough(disk, On(d, "a.bin")), "a");
    EXPECT_EQ(ReadThrough(disk, On(d, "b.tmp")), "b");
    EXPECT_EQ(ReadThrough(disk, On(d, "c.bin")), "c");
    EXPECT_EQ(ReadThrough(disk, On(d, "sub/d.bin")), "d");
    // None of the names the operations make or rename to exists.
    for (const char* made : {"made.bin", "made", "b.bin", "sub/made.bin"})
        EXPECT_FALSE(disk.PathFileExists(On(d, made))) << made;
}

TEST_P(DiskPortContract, PinnedViewServesItsVolume) {
    const char d = world().Plug({.entries = kPinnedTree});
    // Pinned by the lower-case letter, while the operations name the upper case.
    const std::unique_ptr<DiskPort> pinned = disk().PinVolume(Lower(d));
    ASSERT_NE(pinned, nullptr);
    // Every operation must succeed once through the fresh view.
    for (const Operation& op : kOperations) EXPECT_TRUE(op.succeeds(*pinned, d)) << op.name;
    // Done on the volume itself, as the plain disk sees it.
    EXPECT_EQ(ReadThrough(disk(), On(d, "b.bin")), "b");
    // b.tmp was renamed and c.bin removed through the view.
    EXPECT_FALSE(disk().PathFileExists(On(d, "b.tmp")));
    EXPECT_FALSE(disk().PathFileExists(On(d, "c.bin")));
    EXPECT_TRUE(disk().PathFileExists(On(d, "made")));
    // Created files stay empty, since the operations write nothing into them.
    EXPECT_EQ(ReadThrough(disk(), On(d, "made.bin")), "");
    EXPECT_EQ(ReadThrough(disk(), On(d, "sub/made.bin")), "");
}

// Every operation through the view fails, and a volume that its letter or
// another letter now leads to is left as it was.
TEST_P(DiskPortContract, PinnedViewFailsOnceItsLetterLeadsElsewhere) {
    struct Arranged {
        // The view under test, pinned before its letter changed.
        std::unique_ptr<DiskPort> view;
        char asked = 0;              // the letter the operations name
        std::optional<char> intact;  // a volume that must stay as it was plugged
    };
    const struct {
        const char* name;
        std::function<Arranged(World&)> arrange;
    } kSituations[] = {
        {"pulled out",
         [](World& w) {
             const char d = w.Plug({.entries = kPinnedTree});
             // Pulled: no volume is left to check.
             Arranged a{PinAndUse(w, d), d, std::nullopt};
             w.Pull(d);
             return a;
         }},
        {"another volume given its letter",
         [](World& w) {
             const char d = w.Plug({.entries = kPinnedTree});
             Arranged a{PinAndUse(w, d), d, d};
             w.Pull(d);
             // The same letter and the same tree again; the view must still not reach this new
             // volume.
             a.intact = w.Plug({.letter = d, .entries = kPinnedTree});
             return a;
         }},
        {"replaced by another volume in one step",
         [](World& w) {
             const char d = w.Plug({.entries = kPinnedTree});
             Arranged a{PinAndUse(w, d), d, d};
             // Swap replaces the volume under d with no moment in which d leads nowhere.
             a.intact = w.Swap(d, {.entries = kPinnedTree});
             return a;
         }},
        {"its letter led nowhere when pinned",
         [](World& w) {
             const char d = w.Plug({});
             w.Pull(d);
             // Pinned while d led nowhere. The view exists, but nothing may reach the volume
             // plugged afterwards.
             Arranged a{w.Disk().PinVolume(d), d, std::nullopt};
             a.intact = w.Plug({.letter = d, .entries = kPinnedTree});
             return a;
         }},
        {"asked about another letter",
         [](World& w) {
             const char d = w.Plug({.entries = kPinnedTree});
             const char other = w.Plug({.letter = 'F', .entries = kPinnedTree});
             // The view of d is asked about the other drive, a volume it was never pinned to.
             return Arranged{PinAndUse(w, d), other, other};
         }},
    };
    for (const auto& situation : kSituations) {
        SCOPED_TRACE(situation.name);
        // A fresh world each time, since the situations plug, pull and swap letters and the
        // operations change volumes.
        const std::unique_ptr<World> w = FreshWorld();
        Arranged a = situation.arrange(*w);
        // Every situation must still hand out a view, even the one pinned to no volume.
        ASSERT_NE(a.view, nullptr);
        for (const Operation& op : kOperations) EXPECT_FALSE(op.succeeds(*a.view, a.asked)) << op.name;
        if (a.intact) {
            // Plug may give a letter other than the one asked for, and the check needs the one
            // asked for.
            EXPECT_EQ(*a.intact, a.asked) << "the world gave another letter";
            // ExpectUntouched goes through the world's plain disk, not the view.
            ExpectUntouched(w->Disk(), *a.intact);
        }
    }
}

// One job per volume: the lock a view takes keeps every other view of that
// volume out until the view goes, and no other volume.
TEST_P(DiskPortContract, OneViewAtATimeLocksAVolume) {
    // Two volumes, d and the other, each with a lock of its own.
    const char d = world().Plug({.entries = kPinnedTree});
    const char other = world().Plug({.letter = 'F', .entries = kPinnedTree});
    EXPECT_EQ(disk().LockVolume(), VolumeLock::kUnavailable) << "the plain disk pins nothing";

    std::unique_ptr<DiskPort> first = disk().PinVolume(d);
    // The first view takes the lock; asking again while holding it still says taken.
    ASSERT_EQ(first->LockVolume(), VolumeLock::kTaken);
    EXPECT_EQ(first->LockVolume(), VolumeLock::kTaken) << "a view that holds it keeps it";
    std::unique_ptr<DiskPort> second = disk().PinVolume(Lower(d));
    // A second view of the same volume, pinned by the lower-case letter, finds the lock held.
    EXPECT_EQ(second->LockVolume(), VolumeLock::kHeld);
    EXPECT_TRUE(second->PathFileExists(On(d, "a.bin"))) << "a view that did not get the lock still sees the volume";
    const std::unique_ptr<DiskPort> elsewhere = disk().PinVolume(other);
    EXPECT_EQ(elsewhere->LockVolume(), VolumeLock::kTaken) << "another volume has a lock of its own";
    EXPECT_TRUE(first->PathFileExists(On(d, "a.bin"))) << "the holder works on";

    // Dropping the first view frees the lock.
    first.reset();
    EXPECT_EQ(second->LockVolume(), VolumeLock::kTaken) << "let go with the view that held it";

    // Pulled before pinning, so the view below pins no volume.
    world().Pull(d);
    const std::unique_ptr<DiskPort> nowhere = disk().PinVolume(d);
    EXPECT_EQ(nowhere->LockVolume(), VolumeLock::kUnavailable) << "pinned to no volume";
}

}  // namespace
}  // namespace tavrix::contract
