// What the core relies on from a drive table, on every implementation.
#include <algorithm>
#include <tuple>

#include "contract/world_test.h"
#include "support/notice_recorder.h"

namespace tavrix::contract {
namespace {

using test::NoticeRecorder;

// Contract tests that every world implementation runs: each test changes volumes through the world
// by plugging, pulling, swapping or ejecting them, then checks what the drive table reports back.
// DriveTableContract covers letter order, missing volumes, labels, ejection and the drive watch on
// each world. VolumeContract crosses every world with five volume kinds and checks type, label and
// size while plugged, and their absence once pulled. A world that cannot arrange something returns
// a non-empty reason, and the test is skipped with that reason instead of failing.
class DriveTableContract : public WorldTest {};
TAVRIX_CONTRACT_ON_EVERY_WORLD(DriveTableContract);

TEST_P(DriveTableContract, LettersComeInLetterOrder) {
    std::vector<char> given;
    // The world may give a different letter than the one asked for, so the tests go by the
    // returned letters.
    for (char asked : {'G', 'D', 'E'}) given.push_back(world().Plug({.letter = asked}));
    std::vector<char> expected = given;
    std::sort(expected.begin(), expected.end());
    // Sorting and then finding no equal neighbours proves that no two volumes share a letter.
    ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end()) << "a letter each";
    EXPECT_EQ(table().Letters(), expected);

    // This pulls the volume that was asked for as 'E'. The rest must still come back sorted, for
    // example D then G.
    world().Pull(given[2]);
    std::erase(expected, given[2]);
    EXPECT_EQ(table().Letters(), expected);
}

// A letter that never had a volume: nothing to tell, nothing to do.
TEST_P(DriveTableContract, LetterWithoutAVolume) {
    const char letter = world().Plug({.letter = 'E'});
    world().Pull(letter);
    // 'E' becomes 'e' because 'E' - 'A' + 'a' gives 'e'. 'Q' was never plugged at all.
    for (char asked : {letter, static_cast<char>(letter - 'A' + 'a'), 'Q'}) {
        SCOPED_TRACE(asked);
        EXPECT_FALSE(table().RootFolder(asked).has_value());
        EXPECT_EQ(table().Type(asked), DriveType::kNoRootDir);
        EXPECT_FALSE(table().Label(asked).has_value());
        EXPECT_FALSE(table().TotalBytes(asked).has_value());
        EXPECT_FALSE(table().SetLabel(asked, "DRAVOLIN"));
        int error = 0;
        EXPECT_EQ(table().OpenVolume(asked, error), nullptr);
        EXPECT_NE(error, 0) << "the system's error number";
    }
    // The only plugged volume was pulled, so no letters remain.
    EXPECT_TRUE(table().Letters().empty());
}

TEST_P(DriveTableContract, SetLabelThenLabel) {
    if (const std::string why = world().CannotSetLabels(); !why.empty()) GTEST_SKIP() << why;
    const char letter = world().Plug({.label = "OLD"});
    const struct {
        const char* name;
        const char* label;
    } kLabels[] = {
        {.name = "a plain label", .label = "DRAVOLIN"},
        {.name = "blanks kept", .label = "Dravolin   "},
        {.name = "no label", .label = ""},
    };
    // Each label must read back exactly, trailing blanks included. The empty label must come back
    // as an empty string, not as no value, because comparing an empty optional with "" fails.
    for (const auto& c : kLabels) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(table().SetLabel(letter, c.label));
        EXPECT_EQ(table().Label(letter), c.label);
    }
    EXPECT_TRUE(table().SetLabel(static_cast<char>(letter - 'A' + 'a'), "LOWER")) << "either case of the letter";
    EXPECT_EQ(table().Label(letter), "LOWER");
}

TEST_P(DriveTableContract, EjectTakesTheLetterAway) {
    const char letter = world().Plug({.entries = {{.path = "Resource/snlog.bin", .content = "SN:DV000001\r\n"}}});
    const char other = world().Plug({.letter = 'F'});
    // The check comes after both plugs, so the second volume exists even for a world that cannot
    // open volumes.
    if (const std::string why = world().CannotOpenVolumes(); !why.empty()) GTEST_SKIP() << why;
    int error = 0;
    std::unique_ptr<VolumeHandle> volume = table().OpenVolume(letter, error);
    ASSERT_NE(volume, nullptr) << "error " << error;
    if (const std::string why = world().CannotEject(); !why.empty()) {
        // The handle is closed even when the eject steps cannot run.
        EXPECT_TRUE(volume->Close());
        GTEST_SKIP() << why;
    }
    // Lock, dismount, allow removal, eject and close must each succeed in this order.
    EXPECT_TRUE(volume->Lock());
    EXPECT_TRUE(volume->Dismount());
    EXPECT_TRUE(volume->AllowRemoval());
    EXPECT_TRUE(volume->Eject());
    EXPECT_TRUE(volume->Close());
    volume.reset();

    EXPECT_EQ(table().Letters(), std::vector<char>{other}) << "the other volume stays";
    EXPECT_FALSE(table().RootFolder(letter).has_value());
    EXPECT_FALSE(disk().PathFileExists(On(letter)));
    EXPECT_EQ(table().OpenVolume(letter, error), nullptr) << "gone with its letter";
}

// The drive watch, from a thread of its own: one notice per volume that
// arrives or leaves after the watch began, a swap under one letter as both.
TEST_P(DriveTableContract, WatchTellsOfVolumesComingAndGoing) {
    if (const std::string why = world().CannotWatch(); !why.empty()) GTEST_SKIP() << why;
    const char first = world().Plug({.letter = 'D'});
    NoticeRecorder recorder;
    // The watch starts after 'D' is plugged, so no notice may arrive for D until the swap.
    std::unique_ptr<DriveWatch> watch = table().Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    const char second = world().Plug({.letter = 'E'});
    // Each change waits for its notice before the next change is made, which keeps the order of
    // notices fixed.
    ASSERT_TRUE(recorder.WaitFor(second, true));
    world().Pull(second);
    ASSERT_TRUE(recorder.WaitFor(second, false));
    // The world puts a default volume in place of the first one, and it must keep the same letter.
    // This yields a removal and then an arrival for D.
    ASSERT_EQ(world().Swap(first, {}), first) << "another volume in its place";
    ASSERT_TRUE(recorder.WaitFor(first, true));
    // Ending the watch before taking the notices ensures that no more notices are added.
    watch.reset();

    // The unit mask has one bit per letter from 'A'. 'D' gives 1u << 3, which is 8, and 'E' gives
    // 16.
    const auto bit = [](char letter) { return 1u << (letter - 'A'); };
    const std::vector<VolumeNotice> notices = recorder.Taken();
    const std::vector<std::tuple<bool, std::uint32_t, std::uint16_t>> expected = {
        {true, bit(second), 0}, {false, bit(second), 0}, {false, bit(first), 0}, {true, bit(first), 0}};
    std::vector<std::tuple<bool, std::uint32_t, std::uint16_t>> taken;
    for (const VolumeNotice& n : notices) taken.emplace_back(n.arrival, n.unitMask, n.flags);
    EXPECT_EQ(taken, expected) << "nothing for the volume there before the watch";
}

// ---- one volume of each kind

struct VolumeCase {
    const char* name;
    DriveType type;
    std::uint64_t totalBytes;
    const char* label;
};

// This makes gtest print a case by its name instead of by its bytes.
void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.name; }

// The network share and the RAM disk carry empty labels, so the plain label tests also cover an
// empty label.
constexpr VolumeCase kVolumes[] = {
    {.name = "UsbStick", .type = DriveType::kRemovable, .totalBytes = 7'900'000'000ULL, .label = "DRAVOLIN"},
    {.name = "FixedDisk", .type = DriveType::kFixed, .totalBytes = 500'107'862'016ULL, .label = "DATA 2024"},
    {.name = "OpticalDisc", .type = DriveType::kCdrom, .totalBytes = 681'574'400ULL, .label = "DISC"},
    {.name = "NetworkShare", .type = DriveType::kRemote, .totalBytes = 2'000'000'000'000ULL, .label = ""},
    {.name = "RamDisk", .type = DriveType::kRamdisk, .totalBytes = 1'048'576ULL, .label = ""},
};

class VolumeContract : public ::testing::TestWithParam<std::tuple<WorldKind, VolumeCase>> {
protected:
    void SetUp() override {
        world_ = std::get<0>(GetParam()).make();
        TAVRIX_SKIP_UNLESS_WORLD_RUNS(*world_);
        const VolumeCase& c = std::get<1>(GetParam());
        // Only kind, size and label come from the case. The letter is left for the world to
        // choose.
        volume_ = {.type = c.type, .totalBytes = c.totalBytes, .label = c.label};
        if (const std::string why = world_->CannotPlug(volume_); !why.empty()) GTEST_SKIP() << why;
        letter_ = world_->Plug(volume_);
    }
    void TearDown() override { world_.reset(); }  // its findings at the end count for the test

    std::unique_ptr<World> world_;
    NewVolume volume_;
    char letter_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Worlds, VolumeContract,
                         ::testing::Combine(::testing::ValuesIn(AllWorlds()), ::testing::ValuesIn(kVolumes)),
                         [](const auto& info) {
                             // Test names join the world name and the volume name, for example a
                             // world name followed by "_UsbStick".
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

TEST_P(VolumeContract, DescribedWhilePluggedAndNotOncePulled) {
    DriveTable& table = world_->Table();
    const char lower = static_cast<char>(letter_ - 'A' + 'a');
    const std::optional<std::filesystem::path> root = table.RootFolder(letter_);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(table.RootFolder(lower), root) << "either case of the letter";
    // A world that can arrange this type must report it exactly, whichever case the letter is in.
    // Otherwise any type except "no root directory" will do.
    if (const std::string why = world_->CannotArrangeType(volume_); why.empty()) {
        EXPECT_EQ(table.Type(letter_), volume_.type);
        EXPECT_EQ(table.Type(lower), volume_.type);
    } else {
        EXPECT_NE(table.Type(letter_), DriveType::kNoRootDir) << "some type, if not this one: " << why;
    }
    if (world_->CannotArrangeLabel(volume_).empty()) {
        EXPECT_TRUE(table.Label(letter_).has_value());
    }
    // value_or(0) turns a missing size into a failure, not a crash.
    EXPECT_GT(table.TotalBytes(letter_).value_or(0), 0u);

    // A second volume on 'F' shows that the roots differ and that pulling one volume leaves the
    // other in place.
    const char other = world_->Plug({.letter = 'F'});
    EXPECT_NE(table.RootFolder(other), root) << "each volume has a folder of its own";

    world_->Pull(letter_);
    EXPECT_FALSE(table.RootFolder(letter_).has_value());
    EXPECT_EQ(table.Type(letter_), DriveType::kNoRootDir);
    EXPECT_FALSE(table.Label(letter_).has_value());
    EXPECT_FALSE(table.TotalBytes(letter_).has_value());
    EXPECT_TRUE(table.RootFolder(other).has_value());
}

TEST_P(VolumeContract, LabelIsTheVolumes) {
    if (const std::string why = world_->CannotArrangeLabel(volume_); !why.empty()) GTEST_SKIP() << why;
    // An empty label must come back as an empty string, for example on the RAM disk.
    EXPECT_EQ(world_->Table().Label(letter_), volume_.label);
    EXPECT_EQ(world_->Table().Label(static_cast<char>(letter_ - 'A' + 'a')), volume_.label);
}

TEST_P(VolumeContract, TotalBytesIsTheVolumeSize) {
    if (const std::string why = world_->CannotArrangeSize(volume_); !why.empty()) GTEST_SKIP() << why;
    // The reported size must match exactly. For example, UsbStick must give 7'900'000'000.
    EXPECT_EQ(world_->Table().TotalBytes(letter_), volume_.totalBytes);
}

}  // namespace
}  // namespace tavrix::contract
