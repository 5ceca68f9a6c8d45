// The serial read back from each disk's device update log, and which disk
// the refresh selects.
#include <gtest/gtest.h>


#include "core/device/device_fixture.h"
#include "device/device_serial.h"

namespace tavrix {
namespace {

using test::DeviceFixture;
using test::Log;

// Each case puts one log on E: and starts up. The tail starts at the fourth byte and is at most
// eight bytes long; a zero byte or the file's end stops it early. "XY?ABCD1234" gives "ABCD1234"
// because the first three bytes are skipped unchecked, and "SN:" gives an empty tail.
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
        // The SN field is the prefix followed by the tail, as in "KQM524" + "ABCD1234". It stays
        // empty rather than showing the bare prefix when the tail is empty.
        EXPECT_EQ(f.Sn(), c.tail.empty() ? "" : "KQM524" + c.tail);
        // Even with an empty tail the lone disk is selected and keeps its label, so a log that can
        // be read counts however short it is.
        EXPECT_EQ(f.Selection(), 0);
        EXPECT_EQ(f.Row(0).volumeLabel, "DRAVOLIN") << "a readable log keeps the label";
    }
}

// The tail is the disk's bytes, whatever the PC's code page: the SN field
// shows each byte as one character, and the Update click takes the same
// bytes back from it.
TEST(RefreshDeviceList, TailBytesComeThroughAsTheyAre) {
    // Bytes below 0x80 are shown unchanged. Each higher byte is shown as the two UTF-8 bytes of
    // the character with that code, so 0xE9 becomes C3 A9. A tail that is already UTF-8 is widened
    // byte by byte, never read as text.
    const struct {
        const char* name;
        std::string tail;
        std::string shown;  // the SN field's text after the prefix
    } kCases[] = {
        {.name = "ASCII", .tail = "DV000001", .shown = "DV000001"},
        {.name = "Latin-1 bytes", .tail = "\xE9\xE8" "ABCDEF", .shown = "\xC3\xA9\xC3\xA8" "ABCDEF"},
        {.name = "UTF-8 bytes", .tail = "\xC3\xA9" "ABCDEF", .shown = "\xC3\x83\xC2\xA9" "ABCDEF"},
        {.name = "the highest and a control byte", .tail = "\xFF\x01" "ABCDEF", .shown = "\xC3\xBF\x01" "ABCDEF"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', Log(c.tail));
        f.StartUp();
        EXPECT_EQ(f.Row(0).serialTail, c.tail);
        EXPECT_EQ(f.app.SerialTail(), c.tail);
        EXPECT_EQ(f.Sn(), "KQM524" + c.shown);
        // SerialTailOf narrows the shown text back, so the round trip returns the disk's exact
        // bytes.
        EXPECT_EQ(SerialTailOf(f.Sn()), c.tail);
    }
}

TEST(SerialText, EveryByteShowsAsOneCharacterAndComesBack) {
    // Byte 0 is left out because a zero byte ends the tail when a log is read. Bytes 1 to 255 each
    // count as one character, so the text's length never depends on the byte.
    for (int byte = 1; byte < 256; ++byte) {
        const std::string tail = std::string(7, 'A') + static_cast<char>(byte);
        const std::string text = SerialText(tail);
        EXPECT_EQ(SerialTextLength(text), kSerialMinLength) << byte;
        EXPECT_EQ(SerialTailOf(text), tail) << byte;
    }
    EXPECT_EQ(SerialText(""), "") << "no tail, no serial";
    // The euro sign counts as one character, so the last eight characters are it and "1234567".
    // The space and prefix are dropped, and its three UTF-8 bytes come back as they are.
    EXPECT_EQ(SerialTailOf("KQM524 \xE2\x82\xAC" "1234567"), "\xE2\x82\xAC" "1234567")
        << "a character no disk gives keeps its bytes";
    EXPECT_EQ(SerialTailOf("KQM524ABC"), "QM524ABC") << "the last eight characters, whatever they are";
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
    // The refresh empties the label of a disk whose log it cannot read, but only after the row
    // text is built.
    EXPECT_EQ(f.Row(0).volumeLabel, "") << "no log: label and tail emptied";

    // A choice made by the user is not kept across a refresh.
    f.window.SelectRow(kIdDiskList, 2);
    f.app.OnDiskSelChange();
    // The refresh chooses from scratch, so the user's row 2 gives way to row 1. Row 0 now reads
    // "D: " because the first refresh emptied its label.
    f.app.RefreshDeviceList();
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Rows()[0], "D: ") << "a disk without a log shows its designator and a blank";
}

TEST(RefreshDeviceList, NoReadableLogSelectsTheFirstRowWithoutSerial) {
    DeviceFixture f;
    f.Add('E', std::nullopt, {.label = "A"});
    f.Add('F', std::nullopt, {.label = "B"});
    // A folder at the log's path leaves F: without a readable log too.
    f.drives.Edit('F', [](test::MemoryVolume& v) { v.Folder("Resource/snlog.bin"); });  // unreadable
    f.StartUp();
    // With no readable log the first row is still selected and the SN stays empty, yet a device
    // counts as present.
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
    // The FIFO yields no tail, though its row keeps the label, so selection moves on to F: as it
    // would for a missing log.
    EXPECT_EQ(f.Row(0).serialTail, "");
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Sn(), "KQM524FFFF0001");
}

TEST(RefreshDeviceList, NoDiskLeavesEverythingEmpty) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"));
    f.StartUp();
    ASSERT_EQ(f.app.DriveText(), "E:");
    // The ASSERT confirms E: was selected. Removing the only table entry and refreshing then
    // clears every field and marks no device present.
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
