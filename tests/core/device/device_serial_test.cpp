// The serial read back from each disk's device update log, and which disk
// the refresh selects.
#include <gtest/gtest.h>


#include "core/device/device_fixture.h"

namespace tavrix {
namespace {

using test::DeviceFixture;
using test::Log;

TEST(RefreshDeviceList, SerialTailFromBytesThreeToTen) {
    struct Case {
        const char* name;
        std::string log;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"a log written by the tool", Log("ABCD1234"), "ABCD1234"},
        {"more text after the tail", "SN:ABCD1234 and more", "ABCD1234"},
        {"first bytes not SN:", "XY?ABCD1234", "ABCD1234"},
        {"a zero byte ends it", std::string("SN:AB\0CD1234", 12), "AB"},
        {"a short file", "SN:ABC", "ABC"},
        {"three bytes only", "SN:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', c.log);
        f.StartUp();
        EXPECT_EQ(f.Row(0).serialTail, c.tail);
        EXPECT_EQ(f.app.SerialTail(), c.tail);
        EXPECT_EQ(f.Sn(), c.tail.empty() ? "" : "KQM524" + c.tail);
        EXPECT_EQ(f.Selection(), 0);
        EXPECT_EQ(f.Row(0).volumeLabel, "DRAVOLIN") << "a readable log keeps the label";
    }
}

TEST(RefreshDeviceList, NarrowTextOfTheSystemCodePage) {
    DeviceFixture f;
    f.system.narrow = [](std::string_view s) {  // Latin-1, as a Western code page
        std::string out;
        for (unsigned char c : s) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    };
    f.Add('E', "SN:AB\xE9" "D1234");
    f.StartUp();
    EXPECT_EQ(f.app.SerialTail(), "AB\xC3\xA9" "D1234");
}

TEST(RefreshDeviceList, FirstDiskWithAReadableLogIsSelected) {
    DeviceFixture f;
    f.Add('D', std::nullopt, {.label = "NOLOG"});
    f.Add('E', Log("EEEE0001"), {.label = "FIRST"});
    f.Add('F', Log("FFFF0001"), {.label = "SECOND"});
    f.StartUp();
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"D: NOLOG", "E: FIRST", "F: SECOND"}))
        << "rows show the label held before the log was read";
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.app.DriveText(), "E:");
    EXPECT_EQ(f.app.VolumeLabel(), "FIRST");
    EXPECT_EQ(f.app.DiskText(), "E: FIRST");
    EXPECT_EQ(f.Sn(), "KQM524EEEE0001");
    EXPECT_EQ(f.DevicePresent(), 1);
    EXPECT_EQ(f.Row(0).volumeLabel, "") << "no log: label and tail emptied";

    // A choice made by the user is not kept across a refresh.
    f.window.SelectRow(kIdDiskList, 2);
    f.app.OnDiskSelChange();
    f.app.RefreshDeviceList();
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Rows()[0], "D: ") << "a disk without a log shows its designator and a blank";
}

TEST(RefreshDeviceList, NoReadableLogSelectsTheFirstRowWithoutSerial) {
    DeviceFixture f;
    f.Add('E', std::nullopt, {.label = "A"});
    f.Add('F', std::nullopt, {.label = "B"});
    f.drives.Edit('F', [](test::MemoryVolume& v) { v.Folder("Resource/snlog.bin"); });  // unreadable
    f.StartUp();
    EXPECT_EQ(f.Selection(), 0);
    EXPECT_EQ(f.app.DriveText(), "E:");
    EXPECT_EQ(f.app.DiskText(), "E: ");
    EXPECT_EQ(f.Sn(), "");
    EXPECT_EQ(f.app.SerialTail(), "");
    EXPECT_EQ(f.DevicePresent(), 1);
}

// A device update log that is a FIFO (possible on a Linux-formatted stick)
// is as missing as no log at all.
TEST(RefreshDeviceList, LogThatIsNoRegularFileCountsAsMissing) {
    DeviceFixture f;
    f.Add('E', std::nullopt, {.label = "FIFO"});
    f.Add('F', Log("FFFF0001"), {.label = "GOOD"});
    f.drives.Edit('E', [](test::MemoryVolume& v) { v.Fifo("Resource/snlog.bin"); });
    f.StartUp();
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: FIFO", "F: GOOD"}));
    EXPECT_EQ(f.Row(0).serialTail, "");
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Sn(), "KQM524FFFF0001");
}

TEST(RefreshDeviceList, NoDiskLeavesEverythingEmpty) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"));
    f.StartUp();
    ASSERT_EQ(f.app.DriveText(), "E:");
    f.app.Disks().Remove(0);
    f.app.RefreshDeviceList();
    EXPECT_TRUE(f.Rows().empty());
    EXPECT_EQ(f.Sn(), "");
    EXPECT_EQ(f.app.DriveText(), "");
    EXPECT_EQ(f.app.SerialTail(), "");
    EXPECT_EQ(f.DevicePresent(), 0);
}

}  // namespace
}  // namespace tavrix
