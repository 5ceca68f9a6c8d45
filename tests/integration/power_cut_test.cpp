// A power cut at any moment of an update, on a device that keeps everything
// flushed before the cut and any part of what came after, in any order: no
// checksum file may then vouch for bytes that are not there, and no file
// under its own name may be anything but its old copy or its new one, whole.
// The journal of a real update (reference server, HTTP client, disk of
// emulated drives) is replayed up to every moment, with every subset of the
// changes not flushed by then.
#include <numeric>

#include "mirror_fixture.h"
#include "support/journal_disk.h"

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

// Every state a cut may leave, each checked; the first violations found.
struct CutReport {
    std::size_t states = 0;
    std::vector<std::string> violations;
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
            for (const std::string& v : Violations(Apply(durable, journal, some), before, after, fileOf)) {
                if (report.violations.size() < 5)
                    report.violations.push_back("cut after change " + std::to_string(cut) + ": " + v);
            }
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

class PowerCutTest : public test::MirrorTest {};

TEST_F(PowerCutTest, NoCutLeavesAChecksumFileVouchingForOtherBytes) {
    const std::string big(300 * 1024, 'b');
    Put("V_HARDWORE.p1", "hardware v1");
    Put("a.bin", "a v1");
    Put("same.bin", "never changes");
    Put("g_code/KEY.p1", "key v1");
    Put("g_disp/MENU.bin", "menu v1");
    Put("docs/guide.txt", "guide v1");
    Put("docs/keep.txt", "kept");
    Put("docs/deep/x.bin", big);
    Start();
    ASSERT_EQ(Job(), 0);
    const Files before = Disk();

    Put("V_HARDWORE.p1", "hardware v2");
    Put("a.bin", "a v2, longer");
    Put("g_code/KEY.p1", "key v2");
    Put("g_code/NEW.p1", "a new key");
    Put("g_disp/MENU.bin", "menu v2");
    Put("docs/guide.txt", "guide v2");
    Put("docs/deep/x.bin", big + "2");
    Put("new/deeper/file.txt", "a new folder");
    const auto journal = std::make_shared<Journal>();
    test::JournalDisk disk(f->disk, journal);
    f->mirror.Target(disk, "E:", "12345678");
    ASSERT_EQ(Job(), 0);
    const Files after = Disk();
    ASSERT_EQ(after.at("Function/code/KEY.p1"), "key v2");
    ASSERT_EQ(after.at("md5/KEY.p1.md5"), Md5Hex("key v2"));
    ASSERT_EQ(after.at("docs/deep/x.bin"), big + "2");

    const CutReport report = CheckEveryCut(before, after, *journal, ChecksumFiles(after));
    EXPECT_EQ(report.violations, std::vector<std::string>{});
    EXPECT_GT(report.states, journal->size());
    // Eight files changed, in four folders of the root and the root itself:
    // at most five batches of three flushes, where a flush after every write
    // would take 16.
    const auto flushes = std::count_if(journal->begin(), journal->end(),
                                       [](const JournalEntry& e) { return e.kind == Kind::kFlush; });
    EXPECT_LE(flushes, 3 * 5);
    EXPECT_EQ(Apply(before, *journal, [&] {
                  std::vector<std::size_t> all(journal->size());
                  std::iota(all.begin(), all.end(), 0);
                  return all;
              }()),
              after)
        << "the journal tells the whole update";
}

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
