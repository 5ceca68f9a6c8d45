// A power cut at any moment of an update, on a device that keeps everything
// flushed before the cut and any part of what came after, in any order: no
// checksum file may then vouch for bytes that are not there, no file under
// its own name (the device update log included) may be anything but its old
// copy or its new one, whole, and the next update repairs the disk. The
// journal of a real job (its device update log, then its walk through the
// reference server, the HTTP client and the disk of emulated drives: a
// folder of the host, or a FAT32 image) is replayed up to every moment, with
// every subset of the changes not flushed by then, and the next update runs
// on every state a cut may leave.
#include <numeric>
#include <set>

#include "device/device_log.h"
#include "fat_mirror_fixture.h"
#include "mirror_fixture.h"
#include "support/app_fixture.h"
#include "support/journal_disk.h"
#include "support/tree_http.h"

namespace tavrix {
namespace {

using test::Journal;
using test::JournalEntry;
using test::Md5Hex;
using Files = std::map<std::string, std::string>;
using Kind = JournalEntry::Kind;

// What a name shows whose file's data never reached the device.
const std::string kNeverWritten = "<never written>";

Files Apply(Files files, const Journal& journal, const std::vector<std::size_t>& steps) {
    for (const std::size_t i : steps) {
        const JournalEntry& e = journal[i];
        switch (e.kind) {
            case Kind::kContent: files[e.path] = e.content; break;
            case Kind::kRemove: files.erase(e.path); break;
            case Kind::kRename: {
                const auto from = files.find(e.path);
                files[e.to] = from == files.end() ? kNeverWritten : from->second;
                if (from != files.end()) files.erase(e.path);
                break;
            }
            case Kind::kFlush: break;
        }
    }
    return files;
}

// What the device may hold after a cut, as a list of violations: each
// checksum file's text must be the MD5 of its file where that file is
// there (`fileOf` gives the file of each checksum file), and each file of
// `before` or `after` must hold its content of one or the other, or be
// missing where it was missing before.
std::vector<std::string> Violations(const Files& disk, const Files& before, const Files& after,
                                    const std::map<std::string, std::string>& fileOf) {
    std::vector<std::string> found;
    for (const auto& [checksum, file] : fileOf) {
        const auto text = disk.find(checksum);
        const auto data = disk.find(file);
        if (text == disk.end() || text->second.empty() || data == disk.end()) continue;
        if (text->second != Md5Hex(data->second)) found.push_back(checksum + " vouches for other bytes of " + file);
    }
    for (const auto& [file, content] : after) {
        if (file.starts_with("md5/")) continue;
        const auto there = disk.find(file);
        const auto old = before.find(file);
        if (there == disk.end()) {
            if (old != before.end()) found.push_back(file + " went missing");
        } else if (there->second != content && (old == before.end() || there->second != old->second)) {
            found.push_back(file + " holds neither copy: \"" + there->second.substr(0, 40) + "\"");
        }
    }
    return found;
}

// Every state a cut may leave, each checked; the first violations found,
// and the states themselves (each once), for the next update to repair.
struct CutReport {
    std::size_t states = 0;
    std::vector<std::string> violations;
    std::set<Files> distinct;
};

CutReport CheckEveryCut(const Files& before, const Files& after, const Journal& journal,
                        const std::map<std::string, std::string>& fileOf) {
    CutReport report;
    std::vector<std::size_t> flushed;  // every change up to the last flush
    std::vector<std::size_t> pending;  // the changes since
    for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
        if (cut > 0) {
            if (journal[cut - 1].kind == Kind::kFlush) {
                flushed.insert(flushed.end(), pending.begin(), pending.end());
                pending.clear();
            } else if (journal[cut - 1].synced) {
                flushed.push_back(cut - 1);  // a file made durable on its own
            } else {
                pending.push_back(cut - 1);
            }
        }
        const Files durable = Apply(before, journal, flushed);
        // Every subset of what was not flushed, applied in order; a batch is
        // small enough in this tree for all of them.
        EXPECT_LE(pending.size(), 16u) << "too many changes between two flushes for every subset";
        if (pending.size() > 16) return report;
        for (std::uint32_t mask = 0; mask < (1u << pending.size()); ++mask) {
            std::vector<std::size_t> some;
            for (std::size_t i = 0; i < pending.size(); ++i)
                if (mask & (1u << i)) some.push_back(pending[i]);
            ++report.states;
            Files state = Apply(durable, journal, some);
            for (const std::string& v : Violations(state, before, after, fileOf)) {
                if (report.violations.size() < 5)
                    report.violations.push_back("cut after change " + std::to_string(cut) + ": " + v);
            }
            report.distinct.insert(std::move(state));
        }
    }
    return report;
}

std::map<std::string, std::string> ChecksumFiles(const Files& tree) {
    std::map<std::string, std::string> fileOf;
    for (const auto& [path, content] : tree) {
        if (path.starts_with("md5/")) continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        fileOf["md5/" + name + ".md5"] = path;
    }
    return fileOf;
}

// The next job, on a disk left as `state`, from a server that serves `tree`
// (its device update log and its walk on drives held in memory, its server
// a tree in memory): what the disk holds afterwards, or nullopt when the
// job failed.
const LocalTime kNextJobTime{2026, 1, 1, 0, 0, 0};
std::optional<Files> Repaired(const Files& state, const Files& tree, const std::string& tail) {
    auto http = std::make_unique<test::TreeHttp>();
    for (const auto& [path, content] : tree) http->Put(path, content);
    test::MirrorParts f(std::move(http));
    for (const auto& [path, content] : state) f.e.Put(path, content);
    f.mirror.Reset();
    if (WriteDeviceLog(f.disk, "E:", tail, kNextJobTime, f.status) != 1) return std::nullopt;
    if (f.mirror.SyncDirectory("") != kFailureNone) return std::nullopt;
    return f.e.Files();
}

// What a disk holds once the walk has mirrored `tree` onto it: its files
// (g_code and g_disp in Function/code) and their checksum files, and `kept`
// (the device update log).
Files Mirrored(const Files& tree, const Files& kept) {
    Files files = kept;
    for (const auto& [path, content] : tree) {
        std::string onDisk = path;
        for (const char* code : {"g_code/", "g_disp/"})
            if (path.starts_with(code)) onDisk = "Function/code/" + path.substr(std::string(code).size());
        files[onDisk] = content;
        files["md5/" + path.substr(path.rfind('/') + 1) + ".md5"] = Md5Hex(content);
    }
    return files;
}

// The first update of kTree and then a job onto the changed tree, its
// journal taken and every cut checked, and repaired. `disk` shows what the
// drive holds.
void CutEveryMomentOfAJob(test::MirrorTest& t) {
    const std::string big(300 * 1024, 'b');
    Files tree = {
        {"V_HARDWORE.p1", "hardware v1"},
        {"a.bin", "a v1"},
        {"same.bin", "never changes"},
        {"g_code/KEY.p1", "key v1"},
        {"g_disp/MENU.bin", "menu v1"},
        {"docs/guide.txt", "guide v1"},
        {"docs/keep.txt", "kept"},
        {"docs/deep/x.bin", big},
    };
    // A folder whose files fill several batches (see batchBytes below).
    for (const char* name : {"one", "two", "three", "four", "five"})
        tree["big/" + std::string(name) + ".bin"] = std::string(40 * 1024, name[0]);
    for (const auto& [path, content] : tree) t.Put(path, content);
    t.batchBytes = 64 * 1024;  // two of those files to a batch
    t.Start();
    const std::string tail = "ABCD1234";
    ASSERT_EQ(WriteDeviceLog(t.f->disk, "E:", tail, {2024, 1, 2, 3, 4, 5}, t.f->status), 1);
    ASSERT_EQ(t.Job(), 0);
    const Files before = t.Disk();

    const Files changes = {
        {"V_HARDWORE.p1", "hardware v2"},
        {"a.bin", "a v2, longer"},
        {"g_code/KEY.p1", "key v2"},
        {"g_code/NEW.p1", "a new key"},
        {"g_disp/MENU.bin", "menu v2"},
        {"docs/guide.txt", "guide v2"},
        {"docs/deep/x.bin", big + "2"},
        {"new/deeper/file.txt", "a new folder"},
        {"big/two.bin", std::string(40 * 1024, '2')},
        {"big/three.bin", std::string(40 * 1024, '3')},
        {"big/five.bin", std::string(40 * 1024, '5')},
    };
    for (const auto& [path, content] : changes) {
        t.Put(path, content);
        tree[path] = content;
    }
    const auto journal = std::make_shared<Journal>();
    test::JournalDisk disk(t.f->disk, journal);
    t.f->mirror.Target(disk, "E:", "12345678");
    ASSERT_EQ(WriteDeviceLog(disk, "E:", tail, {2025, 6, 7, 8, 9, 10}, t.f->status), 1);
    ASSERT_EQ(t.Job(), 0);
    const Files after = t.Disk();
    const std::string newLog = after.at("Resource/snlog.bin");
    ASSERT_NE(newLog, before.at("Resource/snlog.bin"));
    ASSERT_EQ(after, Mirrored(tree, {{"Resource/snlog.bin", newLog}}));

    const CutReport report = CheckEveryCut(before, after, *journal, ChecksumFiles(after));
    EXPECT_EQ(report.violations, std::vector<std::string>{});
    EXPECT_GT(report.states, journal->size());
    const auto flushes = std::count_if(journal->begin(), journal->end(),
                                       [](const JournalEntry& e) { return e.kind == Kind::kFlush; });
    // The log's flush, then batches of three: at most one per folder of the
    // root that changed and the root itself, and one more for each batch
    // that filled up, where a flush after every write would take 24.
    EXPECT_EQ((flushes - 1) % 3, 0) << flushes;
    EXPECT_LE(flushes, 1 + 3 * 9);
    // big's files take their names in more than one batch.
    std::set<int> bigBatches;
    int batch = 0;
    for (const JournalEntry& e : *journal) {
        if (e.kind == Kind::kFlush) ++batch;
        if (e.kind == Kind::kRename && e.to.starts_with("big/")) bigBatches.insert(batch);
    }
    EXPECT_GE(bigBatches.size(), 2u) << "a batch that fills up is committed before its folder ends";
    EXPECT_EQ(Apply(before, *journal, [&] {
                  std::vector<std::size_t> all(journal->size());
                  std::iota(all.begin(), all.end(), 0);
                  return all;
              }()),
              after)
        << "the journal tells the whole update";

    // Whatever a cut left, the next job makes the disk what the server lists,
    // with its own log and no temporary file left.
    std::size_t repaired = 0;
    const std::string nextLog = "SN:" + tail + "\r\nUpdate Time:2026-01-01 00:00:00\n" + std::string(1, '\0');
    for (const Files& state : report.distinct) {
        const std::optional<Files> next = Repaired(state, tree, tail);
        Files expected = Mirrored(tree, {{"Resource/snlog.bin", nextLog}});
        // Files the server never listed are left alone.
        for (const auto& [path, content] : state)
            if (!after.contains(path) && !path.starts_with("md5/") && path.find("~tavrix-update") == std::string::npos)
                expected[path] = content;
        if (next != expected && repaired++ < 3) {
            ADD_FAILURE() << "not repaired: " << (next ? ::testing::PrintToString(*next) : "the update failed");
        }
    }
    EXPECT_EQ(repaired, 0u) << "of " << report.distinct.size() << " states";
}

class PowerCutTest : public test::MirrorTest {};
class FatPowerCutTest : public test::FatMirrorTest {};

TEST_F(PowerCutTest, NoCutLeavesTheDiskWrongOrBeyondRepair) { CutEveryMomentOfAJob(*this); }
TEST_F(FatPowerCutTest, NoCutLeavesTheDiskWrongOrBeyondRepair) { CutEveryMomentOfAJob(*this); }

// The check itself: a checksum file written before its file's new name was
// flushed, or a file renamed before its data was, are caught.
TEST_F(PowerCutTest, TheCheckCatchesChangesFlushedInTheWrongOrder) {
    const Files before = {{"a.bin", "old"}, {"md5/a.bin.md5", Md5Hex("old")}};
    const Files after = {{"a.bin", "new"}, {"md5/a.bin.md5", Md5Hex("new")}};
    const auto content = [](std::string path, std::string text) {
        return JournalEntry{Kind::kContent, std::move(path), {}, std::move(text)};
    };
    const JournalEntry flush{Kind::kFlush, {}, {}, {}};
    const JournalEntry rename{Kind::kRename, "~t", "a.bin", {}};
    struct Case {
        const char* name;
        Journal journal;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"emptied, written, flushed, renamed, flushed, checksum",
         {content("md5/a.bin.md5", ""), content("~t", "new"), flush, rename, flush,
          content("md5/a.bin.md5", Md5Hex("new")), flush},
         true},
        {"checksum file not emptied first",
         {content("~t", "new"), flush, rename, flush, content("md5/a.bin.md5", Md5Hex("new")), flush},
         false},
        {"renamed before its data was flushed",
         {content("md5/a.bin.md5", ""), content("~t", "new"), rename, flush,
          content("md5/a.bin.md5", Md5Hex("new")), flush},
         false},
        {"checksum written before the new name was flushed",
         {content("md5/a.bin.md5", ""), content("~t", "new"), flush, rename,
          content("md5/a.bin.md5", Md5Hex("new")), flush},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CutReport report = CheckEveryCut(before, after, c.journal, ChecksumFiles(after));
        EXPECT_EQ(report.violations.empty(), c.sound) << ::testing::PrintToString(report.violations);
    }
}

}  // namespace
}  // namespace tavrix
