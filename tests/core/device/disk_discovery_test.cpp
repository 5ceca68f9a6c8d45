// Which volumes are device disks, at start-up and as they come and go.
#include <gtest/gtest.h>

#include "core/device/device_fixture.h"
#include "device/list_search.h"

namespace tavrix {
namespace {

using test::DeviceFixture;
using test::FakeVolume;
using test::Log;

// Drive A is bit 0, so Mask('E') is 1u << 4, which is 16.
constexpr std::uint32_t Mask(char letter) { return 1u << (letter - 'A'); }

TEST(DriveLetterFromUnitMask, LowestDriveBit) {
    // Only bits 0 to 25 name drives, and the lowest one set wins: E|G gives E. A mask with none of
    // them, such as 0 or bit 26, gives '[', the character after 'Z'. Bit 31 is ignored beside C.
    const std::pair<std::uint32_t, char> cases[] = {
        {Mask('A'), 'A'}, {Mask('E'), 'E'}, {Mask('Z'), 'Z'}, {Mask('E') | Mask('G'), 'E'},
        {0, '['},         {1u << 26, '['},  {(1u << 31) | Mask('C'), 'C'},
    };
    for (auto [mask, letter] : cases) EXPECT_EQ(DriveLetterFromUnitMask(mask), letter) << mask;
}

TEST(ScanDeviceDisks, RemovableVolumesBelowTheLimit) {
    struct Case {
        const char* name;
        FakeVolume volume;
        bool listed;
    };
    // The limit is strict and decimal: 15,999,999,999 bytes is listed and 16,000,000,000 is not. A
    // drive whose size cannot be read is never listed, nor is any drive that is not removable. A
    // failed label query still lists the drive, with an empty label.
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
        f.app.Disks().ScanDeviceDisks();
        EXPECT_EQ(f.Count(), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(f.Row(0).driveName, "E:");
            EXPECT_EQ(f.Row(0).volumeLabel, c.volume.label.value_or(""));
        }
        // The scan fills only the disk table behind Count and Row; the list's rows stay empty
        // until a refresh.
        EXPECT_TRUE(f.Rows().empty()) << "the scan leaves the list to the refresh";
    }
}

// The scan walks letters upward from D:, not in the order the drives were added. E: has no root,
// so the scan stops there and never reaches G:.
TEST(ScanDeviceDisks, LetterOrderAndANoRootDriveEndsTheScan) {
    DeviceFixture f;
    f.Add('G', std::nullopt);
    f.Add('D', std::nullopt, {.label = "ONE"});
    f.Add('E', std::nullopt, {.type = DriveType::kNoRootDir});
    f.app.Disks().ScanDeviceDisks();
    ASSERT_EQ(f.Count(), 1) << "G: lies after the drive without a root";
    EXPECT_EQ(f.Row(0).driveName, "D:");
}

// The letters D to T make seventeen drives. The table stops at sixteen, ending at S:, and the
// refresh shows the same sixteen rows.
TEST(ScanDeviceDisks, SeventeenthDiskIsNotListed) {
    DeviceFixture f;
    for (char letter = 'D'; letter < 'D' + 17; ++letter) f.Add(letter, std::nullopt);
    f.app.Disks().ScanDeviceDisks();
    EXPECT_EQ(f.Count(), 16);
    EXPECT_EQ(f.Row(15).driveName, "S:");
    f.app.RefreshDeviceList();
    EXPECT_EQ(f.Rows().size(), 16u);
}

// From the Update click to the job's end no notice is taken; a removal not
// while the worker runs either. Each guard alone holds off what it guards.
TEST(DeviceNotices, TakenOnlyOutsideAJob) {
    struct Case {
        unsigned event;
        bool busy;
        bool jobRunning;
        bool taken;
    };
    // An arrival is refused only while busy. A removal is refused while busy or while the job
    // runs. So only the all-false case takes a removal.
    const Case cases[] = {
        {.event = kDeviceArrival, .busy = false, .jobRunning = false, .taken = true},
        {.event = kDeviceArrival, .busy = false, .jobRunning = true, .taken = true},
        {.event = kDeviceArrival, .busy = true, .jobRunning = false, .taken = false},
        {.event = kDeviceArrival, .busy = true, .jobRunning = true, .taken = false},
        {.event = kDeviceRemoveComplete, .busy = false, .jobRunning = false, .taken = true},
        {.event = kDeviceRemoveComplete, .busy = false, .jobRunning = true, .taken = false},
        {.event = kDeviceRemoveComplete, .busy = true, .jobRunning = false, .taken = false},
        {.event = kDeviceRemoveComplete, .busy = true, .jobRunning = true, .taken = false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TakesNotice(c.event, c.busy, c.jobRunning), c.taken)
            << std::hex << c.event << " busy " << c.busy << " running " << c.jobRunning;
    }
}

TEST(DeviceArrival, WhichNoticesCount) {
    struct Case {
        const char* name;
        DeviceBroadcast notice;
        bool listed;
        int devicePresent;
    };
    // F: is a fixed drive, yet a plain volume arrival lists it, though the scan would skip a fixed
    // drive. Media or network flags, a device type other than volume, or a mask with no drive bit
    // are all ignored and leave no device present.
    const std::vector<Case> cases = {
        {"a volume", {kDeviceTypeVolume, Mask('F'), 0}, true, 1},
        {"a medium inserted", {kDeviceTypeVolume, Mask('F'), kVolumeFlagMedia}, false, 0},
        {"a network volume", {kDeviceTypeVolume, Mask('F'), kVolumeFlagNet}, false, 0},
        {"not a volume", {5, Mask('F'), 0}, false, 0},
        {"a mask without a drive", {kDeviceTypeVolume, 1u << 27, 0}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('F', Log("AAAA0001"), {.type = DriveType::kFixed, .totalBytes = 1'000'000});
        f.app.OnDeviceChange(kDeviceArrival, c.notice);
        EXPECT_EQ(f.Count(), c.listed ? 1 : 0);
        EXPECT_EQ(f.Rows(), c.listed ? std::vector<std::string>{"F: DRAVOLIN"} : std::vector<std::string>{});
        EXPECT_EQ(f.DevicePresent(), c.devicePresent);
        EXPECT_EQ(f.Sn(), c.listed ? "KQM524AAAA0001" : "");
    }
}

// A removable drive above the size limit is not listed, but the arrival marks a device present
// before that check turns it away.
TEST(DeviceArrival, AVolumeThatDoesNotQualifyStillMarksADevicePresent) {
    DeviceFixture f;
    f.Add('F', Log("AAAA0001"), {.totalBytes = 32'000'000'000ULL});
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('F'), 0});
    EXPECT_EQ(f.Count(), 0);
    EXPECT_TRUE(f.Rows().empty());
    EXPECT_EQ(f.DevicePresent(), 1);
}

TEST(DeviceArrival, AppendsAndReselectsTheFirstDiskWithALog) {
    DeviceFixture f;
    f.Add('E', std::nullopt, {.label = "NOLOG"});
    f.Add('G', Log("GGGG0001"), {.label = "SECOND"});
    f.StartUp();
    ASSERT_EQ(f.Rows(), (std::vector<std::string>{"E: NOLOG", "G: SECOND"}));
    EXPECT_EQ(f.Selection(), 1);

    // D: sorts before E:, yet the arrival appends it as the last row. The refresh that follows
    // empties the logless E: label, so its row reads "E: ".
    f.Add('D', Log("DDDD0001"), {.label = "THIRD"});
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('D'), 0});
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: ", "G: SECOND", "D: THIRD"}))
        << "arrivals go to the end; a disk without a log has lost its label";
    // Selection is chosen afresh: G: at row 1 is the first row with a readable log, ahead of the
    // new D:.
    EXPECT_EQ(f.Selection(), 1) << "the first row with a readable log";
    EXPECT_EQ(f.Sn(), "KQM524GGGG0001");
    EXPECT_EQ(f.app.DriveText(), "G:");
}

// The watch starts before the start-up scan, so a volume mounted in between
// is both scanned and announced: the notice changes nothing, not even the
// user's choice of another row.
TEST(DeviceArrival, OfADiskAlreadyListedChangesNothing) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', Log("FFFF0001"), {.label = "B"});
    f.StartUp();
    f.window.SelectRow(kIdDiskList, 1);
    f.app.OnDiskSelChange();
    ASSERT_EQ(f.Sn(), "KQM524FFFF0001");

    // E: is already in the table, so no second row appears, and the user's choice of F: and its SN
    // stay as they are.
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('E'), 0});
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: A", "F: B"}));
    EXPECT_EQ(f.Count(), 2);
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Sn(), "KQM524FFFF0001");
    EXPECT_EQ(f.app.DriveText(), "F:");

    // Gone and back, it is listed again, once.
    f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask('E'), 0});
    f.app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, Mask('E'), 0});
    // After a removal and a new arrival, E: comes back once, appended after F:.
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"F: B", "E: A"}));
}

// A drive table that learns a label late says so; only that row's text
// changes, and the user's choice stays.
TEST(LabelNotice, ShowsTheLabelInItsRowAndKeepsTheChoice) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = ""});
    f.Add('F', Log("FFFF0001"), {.label = ""});
    f.Add('G', std::nullopt, {.label = ""});
    f.StartUp();
    f.window.SelectRow(kIdDiskList, 1);
    f.app.OnDiskSelChange();
    // Sends the label notice for one drive letter; the fields passed besides the mask are the same
    // for every call.
    const auto labelNotice = [&](char letter) { f.app.OnVolumeNotice({true, Mask(letter), 0, true}); };

    ASSERT_TRUE(f.drives.Edit('F', [](test::MemoryVolume& v) { v.label = "DRAVOLIN"; }));
    // Only F:'s row text changes, and because F: is selected, VolumeLabel follows it.
    labelNotice('F');
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: ", "F: DRAVOLIN", "G: "}));
    EXPECT_EQ(f.Selection(), 1);
    EXPECT_EQ(f.Sn(), "KQM524FFFF0001");
    EXPECT_EQ(f.app.DriveText(), "F:");
    EXPECT_EQ(f.app.VolumeLabel(), "DRAVOLIN");

    ASSERT_TRUE(f.drives.Edit('E', [](test::MemoryVolume& v) { v.label = "OTHER"; }));
    labelNotice('E');
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: OTHER", "F: DRAVOLIN", "G: "}));
    EXPECT_EQ(f.Selection(), 1);
    // E:'s new label reaches its row only; VolumeLabel stays with the selected disk.
    EXPECT_EQ(f.app.VolumeLabel(), "DRAVOLIN") << "another row's label is not the selected disk's";

    // Neither a letter never listed nor a label query that fails changes a row.
    f.Add('H', Log("HHHH0001"), {.totalBytes = 64'000'000'000ULL, .label = "BIG"});
    // H: is above the size limit and was never listed, so its notice adds no row.
    labelNotice('H');
    ASSERT_TRUE(f.drives.Edit('E', [](test::MemoryVolume& v) { v.label = std::nullopt; }));
    // The label query for E: now fails, and the row keeps "OTHER" rather than going blank.
    labelNotice('E');
    EXPECT_EQ(f.Rows(), (std::vector<std::string>{"E: OTHER", "F: DRAVOLIN", "G: "}));
    EXPECT_EQ(f.Count(), 3);
}

TEST(DeviceRemoval, Cases) {
    struct Case {
        const char* name;
        char letter;
        std::vector<std::string> rows;
        std::string sn;
        int devicePresent;
    };
    // G: is above the size limit and never listed. Removing the selected E: moves the SN to F:'s.
    // Removing F: keeps E:, and removing G: changes nothing. A device stays present in every case
    // because a listed disk remains.
    const std::vector<Case> cases = {
        {"the selected disk", 'E', {"F: B"}, "KQM524FFFF0001", 1},
        {"another disk", 'F', {"E: A"}, "KQM524EEEE0001", 1},
        {"a letter never listed", 'G', {"E: A", "F: B"}, "KQM524EEEE0001", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFixture f;
        f.Add('E', Log("EEEE0001"), {.label = "A"});
        f.Add('F', Log("FFFF0001"), {.label = "B"});
        f.Add('G', Log("GGGG0001"), {.totalBytes = 64'000'000'000ULL});
        f.StartUp();
        f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask(c.letter), 0});
        EXPECT_EQ(f.Rows(), c.rows);
        EXPECT_EQ(f.Count(), static_cast<int>(c.rows.size()));
        EXPECT_EQ(f.Sn(), c.sn);
        EXPECT_EQ(f.DevicePresent(), c.devicePresent);
        // Row i of the table must name the same drive as row i of the list after each removal.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(f.Row(i).driveName, c.rows[i].substr(0, 2)) << "tables follow the rows";
    }
}

TEST(DeviceRemoval, TheLastDiskLeavesAnEmptyWindow) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"));
    f.StartUp();
    // Removing the only listed disk clears the SN, drive text and tail, and leaves no device
    // present.
    f.app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, Mask('E'), 0});
    EXPECT_TRUE(f.Rows().empty());
    EXPECT_EQ(f.Sn(), "");
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.DevicePresent(), 0);
    EXPECT_EQ(f.app.DriveText(), "");
    EXPECT_EQ(f.app.SerialTail(), "");
}

TEST(DiskSelection, PickingAnotherRow) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', std::nullopt, {.label = "B"});
    f.Add('G', Log("GGGG0001"), {.label = "C"});
    f.StartUp();
    ASSERT_EQ(f.Sn(), "KQM524EEEE0001");

    // Picking G: loads its drive, label, tail and SN from the table.
    f.window.SelectRow(kIdDiskList, 2);
    f.app.OnDiskSelChange();
    EXPECT_EQ(f.app.DriveText(), "G:");
    EXPECT_EQ(f.app.DiskText(), "G: C");
    EXPECT_EQ(f.app.VolumeLabel(), "C");
    EXPECT_EQ(f.app.SerialTail(), "GGGG0001");
    EXPECT_EQ(f.Sn(), "KQM524GGGG0001");

    // A logless row can still be picked and stays selected; only its SN is empty.
    f.window.SelectRow(kIdDiskList, 1);
    f.app.OnDiskSelChange();
    EXPECT_EQ(f.app.DriveText(), "F:");
    EXPECT_EQ(f.Sn(), "") << "a disk without a log has no serial";
    EXPECT_EQ(f.Selection(), 1);
}

TEST(DataExchange, BothDirections) {
    DeviceFixture f;
    f.Add('E', Log("EEEE0001"), {.label = "A"});
    f.Add('F', Log("FFFF0001"), {.label = "B"});
    f.StartUp();
    f.window.SetControlText(kIdSnField, "KQM524XYZ");
    f.window.SelectRow(kIdDiskList, 1);
    // Reading from the controls copies the SN field's text and the selected row's text, "F: B",
    // into the app.
    f.app.UpdateData(true);
    EXPECT_EQ(f.app.SerialText(), "KQM524XYZ");
    EXPECT_EQ(f.app.DiskText(), "F: B");

    // Towards the controls: the SN field's text, and the first row that
    // begins with the DISK text.
    f.window.SetControlText(kIdSnField, "changed");
    f.window.SelectRow(kIdDiskList, 0);
    // Writing to the controls restores the stored SN over "changed". It selects row 1, the first
    // row starting with "F: B", in place of row 0.
    f.app.UpdateData(false);
    EXPECT_EQ(f.Sn(), "KQM524XYZ");
    EXPECT_EQ(f.Selection(), 1);
}

// The list's own prefix search: letters compared without regard to case,
// from the row after the one given, wrapping around.
TEST(DataExchange, RowsFoundByTheStartOfTheirText) {
    test::RecordingWindow window;
    for (const char* row : {"E: A", "F: B", "e: second"}) window.AppendRow(kIdDiskList, row);
    struct Case {
        std::string prefix;
        int after;
        int found;
    };
    // Rows are "E: A", "F: B" and "e: second", and -1 starts the search at row 0. "e:" after 0
    // skips row 0 and finds row 2. "E:" after 2 wraps round to row 0. "f" after 1 finds row 1
    // itself, since the starting row is tried last. An empty prefix matches the first row tried.
    const Case cases[] = {
        {.prefix = "e:", .after = -1, .found = 0},
        {.prefix = "E: a", .after = -1, .found = 0},
        {.prefix = "e:", .after = 0, .found = 2},
        {.prefix = "E:", .after = 2, .found = 0},
        {.prefix = "f", .after = 1, .found = 1},
        {.prefix = "Q: none", .after = -1, .found = -1},
        {.prefix = "", .after = -1, .found = 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindRowByPrefix(window, kIdDiskList, c.prefix, c.after), c.found) << c.prefix << " after " << c.after;
}

}  // namespace
}  // namespace tavrix
