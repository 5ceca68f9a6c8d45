// The device update log: exact bytes, rewritten whole, and its failure path.
#include <gtest/gtest.h>

#include "device/device_log.h"
#include "support/app_fixture.h"

namespace tavrix {
namespace {

// Drive E: of emulated drives, its disk failing on cue, and a status line.
struct LogFixture : test::MemoryDriveE {
    test::RecordingWindow window;
    // Declared after window because it is built on it, and members are constructed in declaration
    // order.
    StatusLine status{window};
    test::FakeSystem system;

    // Defaults to the time and drive of the first ExactBytes case, so most tests only pass the
    // serial tail; it returns WriteDeviceLog's result, which these tests expect to be 1 on success
    // and 0 on failure.
    int Write(std::string_view tail, LocalTime time = {2024, 5, 6, 7, 8, 9}, std::string_view drive = "E:") {
        return WriteDeviceLog(disk, drive, tail, time, status);
    }
};


TEST(DeviceLog, ExactBytes) {
    struct Case {
        LocalTime time;
        std::string tail;
        std::string expected;
    };
    // Each log is "SN:", the tail, CRLF, "Update Time:" with a zero-padded date, LF, then one NUL
    // byte that the expected strings leave out.
    const std::vector<Case> cases = {
        {{2024, 5, 6, 7, 8, 9}, "ABCD1234", "SN:ABCD1234\r\nUpdate Time:2024-05-06 07:08:09\n"},
        {{2024, 2, 1, 9, 5, 3}, "00000001", "SN:00000001\r\nUpdate Time:2024-02-01 09:05:03\n"},
        {{2025, 12, 31, 23, 59, 58}, "A1", "SN:A1\r\nUpdate Time:2025-12-31 23:59:58\n"},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so no case sees an earlier case's log.
        LogFixture f;
        ASSERT_EQ(f.Write(c.tail, c.time), 1);
        const std::string bytes = f.e.Read("Resource/snlog.bin");
        EXPECT_EQ(bytes, c.expected + std::string(1, '\0'));
        if (c.tail.size() == 8) {
            // With an 8-character tail: 3 + 8 + 2 + 12 + 19 + 1 + 1 = 46 bytes.
            EXPECT_EQ(bytes.size(), 46u);
            EXPECT_EQ(bytes.substr(3, 8), c.tail) << "where the serial is read back";
        }
        // Holds for any tail length, including the two-character "A1".
        EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\n\0", 2));
    }
}

TEST(DeviceLog, OverwriteDoesNotGrowTheFile) {
    LogFixture f;
    // 500 bytes of old content must not survive past the new 46; the neighbouring file must stay
    // untouched.
    f.e.Put("Resource/snlog.bin", std::string(500, 'x'));
    f.e.Put("Resource/other.bin", "kept");
    ASSERT_EQ(f.Write("12345678"), 1);
    const std::string bytes = f.e.Read("Resource/snlog.bin");
    EXPECT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes.substr(0, 11), "SN:12345678");
    EXPECT_EQ(f.e.Read("Resource/other.bin"), "kept");
}

TEST(DeviceLog, MissingFolderIsCreated) {
    LogFixture f;
    ASSERT_FALSE(f.e.Exists("Resource"));
    ASSERT_EQ(f.Write("12345678"), 1);
    EXPECT_NE(f.e.Read("Resource/snlog.bin"), test::kMissing);
    EXPECT_EQ(f.window.Text(kIdStatusLine), "") << "no status text on success";
}

TEST(DeviceLog, FailureToOpenReportsThePath) {
    struct Case {
        const char* name;
        std::function<void(LogFixture&)> arrange;
        std::string drive;
    };
    const std::vector<Case> cases = {
        {"a file named Resource in the way",
         [](LogFixture& f) { f.e.Put("Resource", "not a folder"); }, "E:"},
        {"snlog.bin is a folder",
         [](LogFixture& f) { f.e.Folder("Resource/snlog.bin"); }, "E:"},
        {"drive not in the table", [](LogFixture&) {}, "Q:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFixture f;
        c.arrange(f);
        EXPECT_EQ(f.Write("12345678", {2024, 5, 6, 7, 8, 9}, c.drive), 0);
        // The drive is joined straight onto the text with no separator, e.g. "OPEN FILE
        // FAILEDQ:/Resource/snlog.bin".
        EXPECT_EQ(f.window.Text(kIdStatusLine), "OPEN FILE FAILED" + c.drive + "/Resource/snlog.bin");
        EXPECT_EQ(f.status.Text(), f.window.Text(kIdStatusLine));
    }
}

// The log is how the disk's serial is known: a write cut off half-way, or a
// log that cannot take its name, leaves the old one whole and readable.
TEST(DeviceLog, InterruptedRewriteKeepsTheOldLog) {
    // The length 45 keeps the whole literal, and the NUL is appended separately to give the same
    // 46-byte shape the writer produces.
    const std::string old = std::string("SN:ABCD1234\r\nUpdate Time:2024-01-01 00:00:00\n", 45) + '\0';
    // One fault hits a write into the folder, the other hits the rename onto the log's name; in
    // both the old file must stay and no extra file may remain.
    const test::DiskFaults faults[] = {{.failWriteOf = "Resource/"}, {.failRenameTo = "snlog.bin"}};
    for (const test::DiskFaults& fault : faults) {
        LogFixture f;
        f.e.Put("Resource/snlog.bin", old);
        *f.faults = fault;
        EXPECT_EQ(f.Write("NEWSERIA"), 0);
        EXPECT_EQ(f.e.Read("Resource/snlog.bin"), old);
        EXPECT_EQ(f.e.Files().size(), 1u) << "no temporary file left";
        // Reads back the serial at offset 3 that ExactBytes pins down.
        EXPECT_EQ(ReadSerialTail(f.disk, "E:"), "ABCD1234") << "the disk still shows its serial";
    }
}

}  // namespace
}  // namespace tavrix
