// What the memory fakes give core tests beyond the ports: faults on cue, the
// record of the eject sequence, volumes read back, notices waited for.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "support/memory_disk.h"
#include "support/memory_drives.h"

namespace tavrix::test {
namespace {

using Files = std::map<std::string, std::string>;

// Opens with kCreate and reports false when Open returns null or when WriteDurablyAndClose fails,
// so the tests can read a true result as "the bytes were stored".
bool Write(DiskPort& disk, const std::string& path, std::string_view data) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    return file && WriteDurablyAndClose(*file, data);
}

TEST(MemoryDisk, FullDiskStoresWhatFitsThenFails) {
    MemoryDrives drives;
    MemoryDisk disk(drives);
    drives.Plug('E', {});
    const std::unique_ptr<DiskPort> pinned = disk.PinVolume('E');
    // Five bytes in all may be written, and the pinned view shares this budget with the disk.
    // "abc" uses 3, leaving 2, so "defg" stores only "de" and fails, and "h" stores nothing.
    disk.FailWritesAfter(5);
    const struct {
        DiskPort* through;
        const char* path;
        const char* data;
        bool stored;
    } kWrites[] = {
        {.through = &disk, .path = "E:/a.bin", .data = "abc", .stored = true},
        {.through = pinned.get(), .path = "E:/b.bin", .data = "defg", .stored = false},  // the view shares the fault
        {.through = &disk, .path = "E:/c.bin", .data = "h", .stored = false},
    };
    for (const auto& w : kWrites) EXPECT_EQ(Write(*w.through, w.path, w.data), w.stored) << w.path;
    // A file whose write failed still exists, holding the bytes that fit. c.bin is created but
    // left empty once the budget is gone.
    EXPECT_EQ(drives.Volume('E')->Files(), (Files{{"a.bin", "abc"}, {"b.bin", "de"}, {"c.bin", ""}}));

    // Lifting the faults lets the same write succeed.
    disk.ClearFaults();
    EXPECT_TRUE(Write(disk, "E:/c.bin", "h"));
}

TEST(MemoryDisk, RenameAndOpenFaultsHitTheirPathOnly) {
    MemoryDrives drives;
    MemoryDisk disk(drives);
    drives.Plug('E', MemoryVolume().File("a.tmp", "a").File("b.tmp", "b").File("c.bin", "c"));
    const std::unique_ptr<DiskPort> pinned = disk.PinVolume('E');
    // Fault paths match whatever the case of the drive letter. This lowercase "e:" catches
    // "E:/a.bin" below, and "E:/c.bin" catches "e:/c.bin". Both the disk and its pinned view see
    // the faults.
    disk.FailRenameOnto("e:/a.bin");
    disk.FailOpenOf("E:/c.bin");

    EXPECT_FALSE(disk.RenameFile("E:/a.tmp", "E:/a.bin"));
    EXPECT_FALSE(pinned->RenameFile("E:/a.tmp", "E:/a.bin"));
    // A rename fault affects only its own target, so renames onto other paths still go through.
    EXPECT_TRUE(disk.RenameFile("E:/b.tmp", "E:/b.bin"));
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kCreate, OpenMode::kExistingWrite}) {
        EXPECT_EQ(disk.Open("e:/c.bin", mode), nullptr);
        EXPECT_EQ(pinned->Open("E:/c.bin", mode), nullptr);
    }
    EXPECT_NE(disk.Open("E:/a.tmp", OpenMode::kRead), nullptr);
    // The refused renames leave a.tmp where it was. Only b.tmp moved, and c.bin was never touched
    // by the failed opens.
    EXPECT_EQ(drives.Volume('E')->Files(), (Files{{"a.tmp", "a"}, {"b.bin", "b"}, {"c.bin", "c"}}));

    disk.ClearFaults();
    EXPECT_TRUE(disk.RenameFile("E:/a.tmp", "E:/a.bin"));
    EXPECT_NE(disk.Open("E:/c.bin", OpenMode::kRead), nullptr);
}

// As on a device gone from the bus: what is open on it fails.
TEST(MemoryDisk, OpenFilesFailOnceTheirVolumeIsPulled) {
    MemoryDrives drives;
    MemoryDisk disk(drives);
    drives.Plug('E', MemoryVolume().File("a.bin", "data"));
    std::unique_ptr<DiskFile> file = disk.Open("E:/a.bin", OpenMode::kExistingWrite);
    ASSERT_NE(file, nullptr);
    // Pulling hands back the volume's contents whole, while the file already open on it loses its
    // volume.
    const std::optional<MemoryVolume> pulled = drives.Pull('E');
    ASSERT_TRUE(pulled.has_value());
    EXPECT_EQ(pulled->Files(), (Files{{"a.bin", "data"}}));

    char buffer[4];
    // Reading, writing and syncing all fail. Close succeeds the first time but fails on a second
    // call.
    EXPECT_EQ(file->Read(buffer), -1);
    EXPECT_FALSE(file->Write(std::string_view("x")));
    EXPECT_FALSE(file->Sync());
    EXPECT_TRUE(file->Close());
    EXPECT_FALSE(file->Close()) << "closed once";
}

TEST(MemoryDrives, EachPlugIsANewVolume) {
    MemoryDrives drives;
    MemoryDisk disk(drives);
    // The volume is plugged under a lowercase letter and then reached as 'E'.
    drives.Plug('e', MemoryVolume().File("Resource/snlog.bin", "SN:DV000001\r\n"));
    // This root is kept to show that plugging again gives a different one.
    const std::optional<std::filesystem::path> firstRoot = drives.RootFolder('E');
    const std::unique_ptr<DiskPort> pinned = disk.PinVolume('E');
    ASSERT_TRUE(Write(*pinned, "E:/Resource/new.bin", "new"));

    std::optional<MemoryVolume> volume = drives.Pull('E');
    ASSERT_TRUE(volume.has_value());
    // Writing "Resource/new.bin" must leave "Resource" as an entry of kind kFolder.
    EXPECT_EQ(volume->entries.at("Resource").kind, MemoryEntry::Kind::kFolder) << "folders a path passes are made";
    EXPECT_EQ(volume->Files(), (Files{{"Resource/new.bin", "new"}, {"Resource/snlog.bin", "SN:DV000001\r\n"}}));
    // A letter that has been pulled has nothing left to pull.
    EXPECT_FALSE(drives.Pull('E').has_value());

    // A copy of the pulled volume is plugged in as a new volume. Its root differs from the first,
    // the pin made earlier no longer reaches it, and the unpinned disk sees the file.
    drives.Plug('E', *volume);  // the same device, mounted anew
    EXPECT_NE(drives.RootFolder('E'), firstRoot);
    EXPECT_FALSE(pinned->PathFileExists("E:/Resource/new.bin")) << "the pin was to the volume before";
    EXPECT_TRUE(disk.PathFileExists("E:/Resource/new.bin"));
}

TEST(MemoryDrives, RefusesWhatNoDiskHolds) {
    MemoryDrives drives;
    const struct {
        const char* name;
        char letter;
        MemoryVolume volume;
    } kRefused[] = {
        {.name = "no drive letter", .letter = '1', .volume = {}},
        {.name = "a parent name", .letter = 'E', .volume = MemoryVolume().File("a/../b", "")},
        {.name = "an empty name", .letter = 'E', .volume = MemoryVolume().File("a//b", "")},
        {.name = "a backslash", .letter = 'E', .volume = MemoryVolume().File("a\\b", "")},
        {.name = "a file under a file", .letter = 'E', .volume = MemoryVolume().File("a", "").File("a/b", "")},
    };
    // Each case must throw invalid_argument. The check on Letters afterwards shows that no refused
    // plug left a drive letter behind.
    for (const auto& c : kRefused) EXPECT_THROW(drives.Plug(c.letter, c.volume), std::invalid_argument) << c.name;
    EXPECT_TRUE(drives.Letters().empty());
}

// Whatever fails, the caller goes on through the sequence (as the core does
// not have to); the volume leaves at Eject only.
TEST(MemoryDrives, EjectSequenceIsRecordedAndFailsOnCue) {
    // The eject steps in the order the handle is called below; Calls() must record them in this
    // same order.
    const std::vector<std::string> kSteps = {"lock", "dismount", "allow removal", "eject", "close"};
    const struct {
        const char* failing;  // nullptr: none
        int error;
        bool leaves;
    } kCases[] = {
        {.failing = nullptr, .leaves = true},
        {.failing = "lock", .error = EBUSY, .leaves = true},
        {.failing = "dismount", .error = EBUSY, .leaves = true},
        {.failing = "eject", .error = EIO, .leaves = false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.failing ? c.failing : "none");
        MemoryDrives drives;
        drives.Plug('E', {});
        // Only the named step fails. It returns false and sets LastError to the given error.
        if (c.failing) drives.FailStep(c.failing, c.error);
        int error = 0;
        std::unique_ptr<VolumeHandle> volume = drives.OpenVolume('e', error);
        ASSERT_NE(volume, nullptr);
        // A braced initializer evaluates its elements left to right, so all five steps run in
        // order even after one fails.
        const std::vector<bool> done = {volume->Lock(), volume->Dismount(), volume->AllowRemoval(), volume->Eject(),
                                        volume->Close()};
        for (std::size_t i = 0; i < kSteps.size(); ++i)
            EXPECT_EQ(done[i], !c.failing || kSteps[i] != c.failing) << kSteps[i];
        // LastError still holds the failed step's error after the later steps succeed.
        EXPECT_EQ(volume->LastError(), c.failing ? c.error : 0);
        // The open is recorded with the letter as passed, here lowercase 'e'.
        std::vector<std::string> calls = {"open e:"};
        calls.insert(calls.end(), kSteps.begin(), kSteps.end());
        EXPECT_EQ(drives.Calls(), calls);
        // The volume leaves only when Eject succeeds. A failed lock or dismount still lets it go.
        EXPECT_EQ(drives.Letters().empty(), c.leaves);
    }

    MemoryDrives drives;
    drives.Plug('E', {});
    // A failed open returns null and reports its error through the out parameter.
    drives.FailStep("open", EACCES);
    int error = 0;
    EXPECT_EQ(drives.OpenVolume('E', error), nullptr);
    EXPECT_EQ(error, EACCES);
}

// The handle was for the volume that had the letter then, not for whatever has it now.
TEST(MemoryDrives, EjectLeavesAVolumeThatTookTheLetterSince) {
    MemoryDrives drives;
    drives.Plug('E', {});
    int error = 0;
    std::unique_ptr<VolumeHandle> volume = drives.OpenVolume('E', error);
    ASSERT_NE(volume, nullptr);
    // Plugging over E replaces the volume the handle was opened on. Eject then fails with a
    // nonzero error and leaves the newcomer in place.
    drives.Plug('E', MemoryVolume().File("other.bin", "other"));
    EXPECT_FALSE(volume->Eject());
    EXPECT_NE(volume->LastError(), 0);
    EXPECT_EQ(drives.Volume('E')->Files(), (Files{{"other.bin", "other"}}));
}

TEST(MemoryDrives, WaitForNoticesReturnsOnceAllAreDelivered) {
    MemoryDrives drives;
    std::mutex mutex;
    std::vector<VolumeNotice> notices;
    // notices is shared by the receiver and the test body, so both take the mutex.
    std::unique_ptr<DriveWatch> watch = drives.Watch([&](const VolumeNotice& n) {
        std::lock_guard lock(mutex);
        notices.push_back(n);
    });
    drives.Plug('E', {});
    // Plugging a second volume under a taken letter is reported as a departure followed by an
    // arrival.
    drives.Plug('E', {});
    drives.WaitForNotices();
    std::lock_guard lock(mutex);
    ASSERT_EQ(notices.size(), 3u) << "arrival, then the swap as departure and arrival";
    for (std::size_t i = 0; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].arrival, i != 1);
        // Bit n of the mask stands for the letter 'A' + n. E is 'E' - 'A' = 4, giving a mask of
        // 16.
        EXPECT_EQ(notices[i].unitMask, 1u << 4);
        EXPECT_EQ(notices[i].flags, 0);
    }
}

TEST(MemoryDrives, WatchMayEndFromItsOwnReceiver) {
    MemoryDrives drives;
    std::unique_ptr<DriveWatch> watch;
    std::mutex mutex;
    int calls = 0;
    watch = drives.Watch([&](const VolumeNotice&) {
        std::lock_guard lock(mutex);
        ++calls;
        // The receiver ends its own watch during its first call.
        watch.reset();
    });
    drives.Plug('E', {});
    // Waiting here makes sure the first notice, and the reset it triggers, is done before F is
    // plugged. After that F delivers nothing, so the count stays at 1.
    drives.WaitForNotices();
    drives.Plug('F', {});
    drives.WaitForNotices();
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 1) << "nothing after the watch ended";
}

}  // namespace
}  // namespace tavrix::test
