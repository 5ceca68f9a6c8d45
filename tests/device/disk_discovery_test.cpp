// Which volumes are device disks, at start-up and as they come and go.
#include <gtest/gtest.h>

#include "device/device_fixture.h"

namespace tavrix {
namespace {

using test::DeviceFixture;
using test::FakeVolume;
using test::Log;

// Sets the unit-mask bit for a drive letter, bit 0 for A: Mask('E') is 1 << 4, which is 16.
constexpr std::uint32_t Mask(char letter) { return 1u << (letter - 'A'); }

// The lowest set bit picks the letter, so E|G gives E and C wins over bit 31. With no bit for A to
// Z the result is '[', the character after 'Z', as it is for 0 or for bit 26 alone.
TEST(DriveLetterFromUnitMask, LowestDriveBit) {
    const std::pair<std::uint32_t, char> cases[] = {
        {Mask('A'), 'A'}, {Mask('E'), 'E'}, {Mask('Z'), 'Z'}, {Mask('E') | Mask('G'), 'E'},
        {0, '['},         {1u << 26, '['},  {(1u << 31) | Mask('C'), 'C'},
    };
    for (auto [mask, letter] : cases) EXPECT_EQ(DriveLetterFromUnitMask(mask), letter) << mask;
}

// A removable volume is listed when its size is known and strictly below 16,000,000,000 bytes.
// Fixed, optical and remote drives are not listed. A label that cannot be read lists the disk with
// an empty label.
TEST(ScanDeviceDisks, RemovableVolumesBelowTheLimit) {
    struct Case {
        const char* name;
        FakeVolume volume;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"removable below the limit", {.totalBytes = 15'999'999'999ULL}, true},
        {"removable at the limit", {.totalBytes = 16'000'000'000ULL}, false},
        {"16 GiB is above it", {.totalBytes = 17'179'869'184ULL}, false},
        {"no medium: size unknown", {.totalBytes = std::nullopt}, false},
        {"fixed", {.type = DriveType::kFixed, .totalBytes = 1'000'000}, false},
        {"cdrom", {.type = DriveType::kCdrom, .totalBytes = 1'000'000}, false},
        {"remote", {.type = DriveType::kRemote, .totalBytes = 1'000'000}, false},
        {"label query fails: empty label", {.label = std::nullopt}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', std::nullopt, c.volume);
        f.app.ScanDeviceDisks();
        EXPECT_EQ(f.state.deviceCount, c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(f.state.driveNames[0], "E:");
            EXPECT_EQ(f.state.volumeLabels[0], c.volume.label.value_or(""));
        }
        EXPECT_TRUE(f.Rows().empty()) << "the scan leaves the list to the refresh";
    }
}

// Letters are scanned from A upward and the scan stops at the first drive with no root folder, so
// D is listed, E ends the scan and G is never reached.
TEST(ScanDeviceDisks, LetterOrderAndANoRootDriveEndsTheScan) {
    DeviceFixture f;
    f.Add('G', std::nullopt);
    f.Add('D', std::nullopt, {.label = "ONE"});
    f.Add('E', std::nullopt, {.type = DriveType::kNoRootDir});
    f.app.ScanDeviceDisks();
    ASSERT_EQ(f.state.deviceCount, 1) << "G: lies after the drive without a root";
    EXPECT_EQ(f.state.driveNames[0], "D:");
}

// Seventeen removable disks from D to T: the tables hold sixteen, ending at D plus 15, which is S.
TEST(ScanDeviceDisks, SeventeenthDiskIsNotListed) {
    DeviceFixture f;
    for (char letter = 'D'; letter < 'D' + 17; ++letter) f.Add(letter, std::nullopt);
    f.app.ScanDeviceDisks();
    EXPECT_EQ(f.state.deviceCount, 16);
    EXPECT_EQ(f.state.driveNames[15], "S:");
    f.app.RefreshDeviceList();
    EXPECT_EQ(f.Rows().size(), 16u);
}

// An arrival is listed for a volume notice with no flags and a mask naming a drive, unless
// busyMode is kBusyMode. A media or network flag, another device type, or a mask without a drive
// is ignored, and jobRunning alone does not block the arrival. The drive here is fixed, yet
// arrival lists it without the scan's removable and size rules. The serial field shows the log's
// tail after a fixed prefix.
TEST(DeviceArrival, WhichNoticesCount) {
    struct Case {
        const char* name;
        DeviceBroadcast notice;
        int busyMode;
        int jobRunning;
        bool listed;
        int devicePresent;
    };
    const std::vector<Case> cases = {
        {"a volume", {kDeviceTypeVolume, Mask('F'), 0}, 0, 0, true, 1},
        {"worker flag set, not busy", {kDeviceTypeVolume, Mask('F'), 0}, 0, 1, true, 1},
        {"during a job", {kDeviceTypeVolume, Mask('F'), 0}, kBusyMode, 1, false, 0},
        {"a medium inserted", {kDeviceTypeVolume, Mask('F'), kVolumeFlagMedia}, 0, 0, false, 0},
        {"a network volume", {kDeviceTypeVolume, Mask('F'), kVolumeFlagNet}, 0, 0, false, 0},
        {"not a volume", {5, Mask('F'), 0}, 0, 0, false, 0},
        {"a mask without a drive", {kDeviceTypeVolume, 1u << 27, 0}, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('F', Log("AAAA0001"), {.type = DriveType::kFixed, .totalBytes = 1'000'000});
        f.state.busyMode = c.busyMode;
        f.state.jobRunning = c.jobRunning;
        f.app.OnDeviceChange(kDeviceArrival, c.notice);
        EXPECT_EQ(f.state.deviceCount, c.listed ? 1 : 0);
        EXPECT_EQ(f.Rows(), c.listed ? std::vector<std::string>{"F: DRAVOLIN"} : std::vector<std::string>{});
        EXPECT_EQ(f.state.devicePresent, c.devicePresent);
        EXPECT_EQ(f.Sn(), c.listed ? "KQM524AAAA0001" : "");
    }
}

// Too large to be listed, the volume still sets devicePresent, so presence does not depend on the
// size rule.
TEST(DeviceArrival, AVolumeThatDoesNotQualifyStillMarksADevicePresent) {
    DeviceFixture f;
    f.Add('F', Log("AAAA0001"), {.totalBytes = 32'000'000'000ULL});
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('F'), 0});
    EXPECT_EQ(f.state.deviceCount, 0);
    EXPECT_TRUE(f.Rows().empty());
    EXPECT_EQ(f.state.devicePresent, 1);
}

// At start-up E has no log, so the selection goes to G, the first row whose log can be read.
TEST(DeviceArrival, AppendsAndReselectsTheFirstDiskWithALog) {
    DeviceFixture f;
    f.Add('E', std::nullopt, {.label = "NOLOG"});
    f.Add('G', Log("GGGG0001"), {.label = "SECOND"});
    f.StartUp();
    ASSERT_EQ(f.Rows(), (std::vector<std::string>{"E: NOLOG", "G: SECOND"}));
    EXPECT_EQ(f.Selection(), 1);

    f.Add('D', Log("DDDD0001"), {.label = "THIRD"});
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('D'), 0});
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: ", "G: SECOND", "D: THIRD"}))
        << "arrivals go to the end; a disk without a log has lost its label";
    EXPECT_EQ(f.Selection(), 1) << "the first row with a readable log";
    EXPECT_EQ(f.Sn(), "KQM524GGGG0001");
    // driveText follows the reselected row G, not the newly arrived D.
    EXPECT_EQ(f.app.driveText, "G:");

    // The same letter arriving again is listed a second time.
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('D'), 0});
    // Arrivals are not checked for duplicates: D is counted twice, making four.
    EXPECT_EQ(f.state.deviceCount, 4);
}

// Removal is held back while busyMode is kBusyMode or jobRunning is set, which is stricter than
// arrival. Otherwise the row and its table entries go, and removing the selected disk moves the
// selection and serial to the remaining disk. G is too large and was never listed, so its removal
// changes nothing.
TEST(DeviceRemoval, Cases) {
    struct Case {
        const char* name;
        char letter;
        int busyMode;
        int jobRunning;
        std::vector<std::string> rows;
        std::string sn;
        int devicePresent;
    };
    const std::vector<Case> cases = {
        {"the selected disk", 'E', 0, 0, {"F: B"}, "KQM524FFFF0001", 1},
        {"another disk", 'F', 0, 0, {"E: A"}, "KQM524EEEE0001", 1},
        {"a letter never listed", 'G', 0, 0, {"E: A", "F: B"}, "KQM524EEEE0001", 1},
        {"during a job", 'E', kBusyMode, 1, {"E: A", "F: B"}, "KQM524EEEE0001", 1},
        {"while the click's checks run", 'E', kBusyMode, 0, {"E: A", "F: B"}, "KQM524EEEE0001", 1},
        {"while the worker runs", 'E', 0, 1, {"E: A", "F: B"}, "KQM524EEEE0001", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', Log("EEEE0001"), {.label = "A"});
        f.Add('F', Log("FFFF0001"), {.label = "B"});
        f.Add('G', Log("GGGG0001"), {.totalBytes = 64'000'000'000ULL});
        f.StartUp();
        f.state.busyMode = c.busyMode;
        f.state.jobRunning = c.jobRunning;
        f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask(c.letter), 0});
        EXPECT_EQ(f.Rows(), c.rows);
        EXPECT_EQ(f.state.deviceCount, static_cast<int>(c.rows.size()));
        EXPECT_EQ(f.Sn(), c.sn);
        EXPECT_EQ(f.state.devicePresent, c.devicePresent);
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(f.state.driveNames[i], c.rows[i].substr(0, 2)) << "tables follow the rows";
    }
}

// With the last disk gone, the rows, serial field, drive text and serial tail are all emptied and
// devicePresent falls to zero.
TEST(DeviceRemoval, TheLastDiskLeavesAnEmptyWindow) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"));
    f.StartUp();
    f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask('E'), 0});
    EXPECT_TRUE(f.Rows().empty());
    EXPECT_EQ(f.Sn(), "");
    EXPECT_EQ(f.state.deviceCount, 0);
    EXPECT_EQ(f.state.devicePresent, 0);
    EXPECT_EQ(f.app.driveText, "");
    EXPECT_EQ(f.state.serialTail, "");
}

// With E listed twice, the search runs from the last row towards the first and stops at the first
// match.
TEST(DeviceRemoval, SearchLooksAtTheFirstRowLast) {
    // A disk that arrived twice has two rows; its removal takes the later one.
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', Log("FFFF0001"), {.label = "B"});
    f.StartUp();
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('E'), 0});
    ASSERT_EQ(f.Rows(), (std::vector<std::string>{"E: A", "F: B", "E: A"}));
    f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask('E'), 0});
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: A", "F: B"}));
}

// Choosing a row copies its drive, row text, label and the log's serial tail into the app. F has
// no log, so its serial is empty while the selection stays on it.
TEST(DiskSelection, PickingAnotherRow) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', std::nullopt, {.label = "B"});
    f.Add('G', Log("GGGG0001"), {.label = "C"});
    f.StartUp();
    ASSERT_EQ(f.Sn(), "KQM524EEEE0001");

    f.window.SelectRow(kIdDiskList, 2);
    f.app.OnDiskSelChange();
    EXPECT_EQ(f.app.driveText, "G:");
    EXPECT_EQ(f.app.diskText, "G: C");
    EXPECT_EQ(f.app.volumeLabel, "C");
    EXPECT_EQ(f.state.serialTail, "GGGG0001");
    EXPECT_EQ(f.Sn(), "KQM524GGGG0001");

    f.window.SelectRow(kIdDiskList, 1);
    f.app.OnDiskSelChange();
    EXPECT_EQ(f.app.driveText, "F:");
    EXPECT_EQ(f.Sn(), "") << "a disk without a log has no serial";
    EXPECT_EQ(f.Selection(), 1);
}

// UpdateData(true) reads the controls into the app's fields. UpdateData(false) writes them back,
// selecting the first row that begins with diskText in any letter case.
TEST(DataExchange, BothDirections) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', Log("FFFF0001"), {.label = "B"});
    f.StartUp();
    f.window.SetControlText(kIdSnField, "KQM524XYZ");
    f.window.SelectRow(kIdDiskList, 1);
    f.app.UpdateData(true);
    EXPECT_EQ(f.app.serialText, "KQM524XYZ");
    EXPECT_EQ(f.app.diskText, "F: B");

    f.app.diskText = "e: a";  // the first row beginning with it, whatever the case
    f.app.serialText = "KQM524EEEE0001";
    f.app.UpdateData(false);
    EXPECT_EQ(f.Selection(), 0);
    EXPECT_EQ(f.Sn(), "KQM524EEEE0001");
    f.app.diskText = "Q: none";
    f.app.UpdateData(false);
    EXPECT_EQ(f.Selection(), 0) << "no match: the selection stays";
}

}  // namespace
}  // namespace tavrix
