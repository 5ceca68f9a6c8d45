// The device update log: exact bytes, rewritten whole, and its failure path.
#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fake_http.h"

namespace tavrix {
namespace {

using test::AppFixture;
using test::FakeHttp;
using test::ReadHostFile;
using test::WriteHostFile;

TEST(DeviceLog, ExactBytes) {
    struct Case {
        LocalTime time;
        std::string tail;
        std::string expected;
    };
    // Fields read year, month, day, hour, minute, second, each written with at least two digits.
    // The SN line ends in CRLF, the time line in LF, and a NUL closes the file.
    const std::vector<Case> cases = {
        {{2024, 5, 6, 7, 8, 9}, "ABCD1234", "SN:ABCD1234\r\nUpdate Time:2024-05-06 07:08:09\n"},
        {{2024, 2, 1, 9, 5, 3}, "00000001", "SN:00000001\r\nUpdate Time:2024-02-01 09:05:03\n"},
        {{2025, 12, 31, 23, 59, 58}, "A1", "SN:A1\r\nUpdate Time:2025-12-31 23:59:58\n"},
    };
    for (const Case& c : cases) {
        AppFixture f(std::make_unique<FakeHttp>());
        f.system.now = c.time;
        f.state.serialTail = c.tail;
        // WriteDeviceLog returns 1 on success and 0 when the log cannot be written.
        ASSERT_EQ(f.app.WriteDeviceLog(), 1);
        const std::string bytes = ReadHostFile(f.root / "Resource" / "snlog.bin");
        EXPECT_EQ(bytes, c.expected + std::string(1, '\0'));
        // 3 bytes for SN:, 8 for the tail, 2 for CRLF, 12 for Update Time:, 19 for the time, then
        // LF and NUL: 46 bytes, with the serial at offset 3.
        if (c.tail.size() == 8) {
            EXPECT_EQ(bytes.size(), 46u);
            EXPECT_EQ(bytes.substr(3, 8), c.tail) << "where the serial is read back";
        }
        EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\n\0", 2));
    }
}

TEST(DeviceLog, OverwriteDoesNotGrowTheFile) {
    AppFixture f(std::make_unique<FakeHttp>());
    // A 500-byte old log ends up at 46 bytes, so the log is replaced whole and never written over
    // in place; its neighbour in Resource stays.
    WriteHostFile(f.root / "Resource" / "snlog.bin", std::string(500, 'x'));
    WriteHostFile(f.root / "Resource" / "other.bin", "kept");
    ASSERT_EQ(f.app.WriteDeviceLog(), 1);
    const std::string bytes = ReadHostFile(f.root / "Resource" / "snlog.bin");
    EXPECT_EQ(bytes.size(), 46u);
    // The fixture's own serial tail is 12345678.
    EXPECT_EQ(bytes.substr(0, 11), "SN:12345678");
    EXPECT_EQ(ReadHostFile(f.root / "Resource" / "other.bin"), "kept");
}

TEST(DeviceLog, MissingFolderIsCreated) {
    AppFixture f(std::make_unique<FakeHttp>());
    ASSERT_FALSE(std::filesystem::exists(f.root / "Resource"));
    ASSERT_EQ(f.app.WriteDeviceLog(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(f.root / "Resource" / "snlog.bin"));
    EXPECT_EQ(f.window.Text(kIdStatusLine), "") << "no status text on success";
}

TEST(DeviceLog, FailureToOpenReportsThePath) {
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> arrange;
        std::string drive;
    };
    // The open fails for a file where the folder should be, a folder where the file should be, or
    // a drive letter the drive table lacks. Each time, the status line and statusText both name
    // the path on that drive.
    const std::vector<Case> cases = {
        {"a file named Resource in the way",
         [](AppFixture& f) { WriteHostFile(f.root / "Resource", "not a folder"); }, "E:"},
        {"snlog.bin is a folder",
         [](AppFixture& f) { std::filesystem::create_directories(f.root / "Resource" / "snlog.bin"); }, "E:"},
        {"drive not in the table", [](AppFixture&) {}, "Q:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f(std::make_unique<FakeHttp>());
        c.arrange(f);
        f.app.driveText = c.drive;
        EXPECT_EQ(f.app.WriteDeviceLog(), 0);
        EXPECT_EQ(f.window.Text(kIdStatusLine), "OPEN FILE FAILED" + c.drive + "/Resource/snlog.bin");
        EXPECT_EQ(f.app.statusText, f.window.Text(kIdStatusLine));
    }
}

// The log is how the disk's serial is known: a write cut off half-way, or a
// log that cannot take its name, leaves the old one whole and readable.
TEST(DeviceLog, InterruptedRewriteKeepsTheOldLog) {
    // Forty-five characters and the NUL: a complete 46-byte log.
    const std::string old = std::string("SN:ABCD1234\r\nUpdate Time:2024-01-01 00:00:00\n", 45) + '\0';
    // One fault makes writes under Resource/ fail, the other the rename onto snlog.bin. Either
    // must leave the old log and no temporary file behind.
    const test::DiskFaults faults[] = {{.failWriteOf = "Resource/"}, {.failRenameTo = "snlog.bin"}};
    for (const test::DiskFaults& fault : faults) {
        AppFixture f(std::make_unique<FakeHttp>());
        WriteHostFile(f.root / "Resource" / "snlog.bin", old);
        *f.faults = fault;
        EXPECT_EQ(f.app.WriteDeviceLog(), 0);
        EXPECT_EQ(ReadHostFile(f.root / "Resource" / "snlog.bin"), old);
        EXPECT_EQ(test::HostTree(f.root).size(), 1u) << "no temporary file left";

        // The disk still shows its serial.
        *f.faults = {};
        // A size for e: in the drive table lets OnInitDialog detect the disk and show its serial,
        // read from the old log.
        WriteHostFile(f.drives.TableFolder() / "e:.size", "7900000000");
        f.app.OnInitDialog();
        EXPECT_EQ(f.window.Text(kIdSnField), "KQM524ABCD1234");
    }
}

}  // namespace
}  // namespace tavrix
