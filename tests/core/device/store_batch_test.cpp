// The store batch's names: temporary files of their own for every job, and
// one checksum write for the files whose checksum files FAT holds as one.
#include <gtest/gtest.h>

#include "device/store_batch.h"
#include "device/temp_names.h"
#include "support/app_fixture.h"

namespace tavrix {
namespace {

using test::MemoryDriveE;

std::span<const char> Bytes(const std::string& text) { return {text.data(), text.size()}; }

// Two jobs storing into one folder at the same time (a lock that failed,
// or none to be had): neither job's temporary file is ever written over or
// renamed by the other, so each file ends up with its own bytes.
TEST(StoreBatch, TwoJobsInOneFolderKeepTheirOwnFiles) {
    MemoryDriveE e;
    e.e.Folder("docs");
    e.e.Folder("md5");
    StoreBatch first;
    StoreBatch second;
    first.Target(&e.disk, "E:");
    second.Target(&e.disk, "E:");
    const std::string a = "bytes of a";
    const std::string b = "bytes of b";
    ASSERT_EQ(first.Add("E:/docs/a.bin", "E:/md5/a.bin.md5", "digest of a", Bytes(a)), StoreResult::kStored);
    ASSERT_EQ(second.Add("E:/docs/b.bin", "E:/md5/b.bin.md5", "digest of b", Bytes(b)), StoreResult::kStored);
    ASSERT_EQ(second.Commit(), StoreResult::kStored);
    ASSERT_EQ(first.Commit(), StoreResult::kStored);
    const std::map<std::string, std::string> expected = {{"docs/a.bin", a},
                                                         {"docs/b.bin", b},
                                                         {"md5/a.bin.md5", "digest of a"},
                                                         {"md5/b.bin.md5", "digest of b"}};
    EXPECT_EQ(e.e.Files(), expected);
}

// Only leftovers of other jobs go: not this job's own files waiting for
// their names, not a name the walk lists, not anything else.
TEST(StoreBatch, SweepTakesOnlyOtherJobsLeftovers) {
    MemoryDriveE e;
    e.e.Folder("docs");
    e.e.Folder("md5");
    StoreBatch batch;
    batch.Target(&e.disk, "E:");
    const std::string data = "new";
    ASSERT_EQ(batch.Add("E:/docs/a.bin", "E:/md5/a.bin.md5", "digest", Bytes(data)), StoreResult::kStored);
    const auto files = e.e.Files();
    std::string own;
    for (const auto& [path, content] : files)
        if (IsTempName(path.substr(path.rfind('/') + 1))) own = path.substr(path.rfind('/') + 1);
    ASSERT_FALSE(own.empty()) << "the staged file waits under a temporary name";

    const struct {
        std::string name;
        bool swept;
    } kNames[] = {
        {.name = "~tavrix-update.tmp", .swept = true},
        {.name = "~tavrix-update-2.tmp", .swept = true},
        {.name = "~tavrix-update.3.tmp", .swept = true},
        {.name = "~tavrix-update.0badf00d.1.tmp", .swept = true},
        {.name = "~tavrix-update.listed.tmp", .swept = false},
        {.name = own, .swept = false},
        {.name = "~tavrix-update.txt", .swept = false},
        {.name = "tavrix-update.1.tmp", .swept = false},
        {.name = "b.bin", .swept = false},
    };
    batch.Reserve("E:/docs/~TAVRIX-UPDATE.LISTED.TMP");  // listed, in another letter case
    std::vector<std::string> names;
    for (const auto& n : kNames) {
        if (n.name != own) e.e.Put("docs/" + n.name, "left");
        names.push_back(n.name);
    }
    batch.SweepLeftovers("E:/docs", names);
    for (const auto& n : kNames) EXPECT_EQ(e.e.Read("docs/" + n.name) == test::kMissing, n.swept) << n.name;

    ASSERT_EQ(batch.Commit(), StoreResult::kStored);
    EXPECT_EQ(e.e.Read("docs/a.bin"), data) << "this job's own file took its name";
}

// Files whose checksum files are one on FAT (one name in two folders, in
// any letter case) get one checksum write in a batch: the last one's, the
// file it then vouches for.
TEST(StoreBatch, OneChecksumWriteForOneChecksumFileOnFat) {
    MemoryDriveE e;
    e.e.Folder("docs");
    e.e.Folder("code");
    e.e.Folder("md5");
    StoreBatch batch;
    batch.Target(&e.disk, "E:");
    const std::string first = "first";
    const std::string second = "second";
    ASSERT_EQ(batch.Add("E:/docs/Menu.bin", "E:/md5/Menu.bin.md5", "digest 1", Bytes(first)), StoreResult::kStored);
    ASSERT_EQ(batch.Add("E:/code/MENU.bin", "E:/md5/MENU.bin.md5", "digest 2", Bytes(second)), StoreResult::kStored);
    ASSERT_EQ(batch.Commit(), StoreResult::kStored);
    EXPECT_EQ(e.e.Read("docs/Menu.bin"), first);
    EXPECT_EQ(e.e.Read("code/MENU.bin"), second);
    EXPECT_EQ(e.e.Read("md5/MENU.bin.md5"), "digest 2");
    EXPECT_EQ(e.e.Read("md5/Menu.bin.md5"), test::kMissing) << "written for the other spelling only";
}

TEST(TempNames, EveryJobHasItsOwn) {
    const std::string tag = NewJobTag();
    EXPECT_EQ(tag.size(), 8u);
    EXPECT_NE(NewJobTag(), tag) << "one in four billion";
    EXPECT_TRUE(IsTempName(TempName(tag, 1)));
    EXPECT_TRUE(IsTempNameOf(TempName(tag, 12), tag));
    EXPECT_FALSE(IsTempNameOf(TempName(NewJobTag(), 1), tag));
    EXPECT_FALSE(IsTempNameOf("~tavrix-update.1.tmp", tag));
}

}  // namespace
}  // namespace tavrix
