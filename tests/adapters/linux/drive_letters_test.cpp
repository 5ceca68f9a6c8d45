/*
 * Tests how DriveLetters hands drive letters to mounted volumes over successive Update calls, and
 * how NoticesBetween turns two letter-to-key maps into departure and arrival notices. The first
 * test drives one DriveLetters through a series of mount tables. After each, it checks the changes
 * Update returns and a letter-to-mount-point snapshot built from Letters and Find. The second test
 * fills every letter from C to Z and checks that a volume left without a letter gets the first one
 * freed.
 */
#include "drive_letters.h"

#include <gtest/gtest.h>

#include "volume_notices.h"

namespace tavrix {
namespace {

using Change = DriveLetters::Change;

// Only the id and the mount point vary between the volumes the tests build. The id also fills the
// third field, so distinct ids give distinct volumes, and every other field is the same.
Volume Mounted(int id, std::string mountPoint) {
    return Volume{id, 8, static_cast<unsigned>(id), "/", std::move(mountPoint), "/dev/x", "vfat", VolumeKind::kBlock};
}

}  // namespace

// Lets gtest print a Change as "+E" or "-D" in failure messages. It lives in tavrix, outside the
// anonymous namespace, so that lookup by argument type finds it.
void PrintTo(const DriveLetters::Change& c, std::ostream* os) { *os << (c.arrival ? '+' : '-') << c.letter; }

namespace {

// Pairs each letter that Letters lists with the mount point that Find returns for it, giving a map
// that compares directly with a step's expected table.
std::map<char, std::string> Table(const DriveLetters& letters) {
    std::map<char, std::string> table;
    for (char letter : letters.Letters()) table[letter] = letters.Find(letter)->mountPoint;
    return table;
}

TEST(DriveLetters, HandedOutAsTheMountManagerDoes) {
    struct Step {
        const char* what;
        std::vector<Volume> mounted;
        std::vector<Change> changes;
        std::map<char, std::string> table;
    };
    // The steps run in order against one DriveLetters, so each starts from the letters the
    // previous step left. In the sixth step id 10 is gone and id 13 mounts at the same /media/a.
    // E: then departs and arrives again, so a new id at an old mount point counts as a different
    // volume.
    const Step steps[] = {
        {"first look: / is C:, the others from D: in mount order",
         {Mounted(2, "/boot/efi"), Mounted(1, "/"), Mounted(10, "/media/a")},
         {{'C', true}, {'D', true}, {'E', true}},
         {{'C', "/"}, {'D', "/boot/efi"}, {'E', "/media/a"}}},
        {"a new volume takes the first free letter",
         {Mounted(1, "/"), Mounted(2, "/boot/efi"), Mounted(10, "/media/a"), Mounted(11, "/media/b")},
         {{'F', true}},
         {{'C', "/"}, {'D', "/boot/efi"}, {'E', "/media/a"}, {'F', "/media/b"}}},
        {"a volume that leaves frees its letter; the others keep theirs",
         {Mounted(1, "/"), Mounted(10, "/media/a"), Mounted(11, "/media/b")},
         {{'D', false}},
         {{'C', "/"}, {'E', "/media/a"}, {'F', "/media/b"}}},
        {"the freed letter is handed out again",
         {Mounted(1, "/"), Mounted(10, "/media/a"), Mounted(11, "/media/b"), Mounted(12, "/media/c")},
         {{'D', true}},
         {{'C', "/"}, {'D', "/media/c"}, {'E', "/media/a"}, {'F', "/media/b"}}},
        {"nothing changed",
         {Mounted(1, "/"), Mounted(10, "/media/a"), Mounted(11, "/media/b"), Mounted(12, "/media/c")},
         {},
         {{'C', "/"}, {'D', "/media/c"}, {'E', "/media/a"}, {'F', "/media/b"}}},
        {"unmounted and mounted again between two looks: a new volume",
         {Mounted(1, "/"), Mounted(11, "/media/b"), Mounted(12, "/media/c"), Mounted(13, "/media/a")},
         {{'E', false}, {'E', true}},
         {{'C', "/"}, {'D', "/media/c"}, {'E', "/media/a"}, {'F', "/media/b"}}},
        {"everything gone", {}, {{'C', false}, {'D', false}, {'E', false}, {'F', false}}, {}},
    };
    DriveLetters letters;
    for (const Step& step : steps) {
        EXPECT_EQ(letters.Update(step.mounted), step.changes) << step.what;
        EXPECT_EQ(Table(letters), step.table) << step.what;
    }
}

TEST(DriveLetters, NoLetterPastZUntilOneIsFree) {
    std::vector<Volume> mounted = {Mounted(1, "/")};
    // One root plus 24 more volumes make 25, one more than the 24 letters C to Z. D: gets v0, so
    // Z: holds v22 and /media/v23 is left without a letter.
    for (int i = 0; i < 24; ++i) mounted.push_back(Mounted(100 + i, "/media/v" + std::to_string(i)));
    DriveLetters letters;
    letters.Update(mounted);
    const std::vector<char> all = letters.Letters();
    ASSERT_EQ(all.size(), 24u) << "C: to Z:";
    EXPECT_EQ(all.front(), 'C');
    EXPECT_EQ(all.back(), 'Z');
    EXPECT_EQ(letters.Find('Z')->mountPoint, "/media/v22");
    EXPECT_EQ(letters.Find('A'), nullptr);

    mounted.erase(mounted.begin() + 3);  // /media/v2 on F: leaves
    // A single Update both frees F: and gives it to the waiting volume, and the departure is
    // reported before the arrival.
    EXPECT_EQ(letters.Update(mounted), (std::vector<Change>{{'F', false}, {'F', true}}));
    EXPECT_EQ(letters.Find('F')->mountPoint, "/media/v23") << "the volume that had no letter gets it";
    // Find ignores letter case and returns null for a character that is not a letter.
    EXPECT_EQ(letters.Find('f'), letters.Find('F'));
    EXPECT_EQ(letters.Find('!'), nullptr);
}

TEST(VolumeNotices, OnePerLetterThatLeftOrArrived) {
    struct Case {
        const char* what;
        LetterKeys before;
        LetterKeys after;
        std::vector<std::pair<bool, std::uint32_t>> notices;  // arrival, unit mask
    };
    // Each notice's unit mask has one bit, counted from A as bit 0: E: is 1 << 4, F: is 1 << 5 and
    // Z: is 1 << 25. A letter that stays but whose key changes counts as leaving and arriving.
    const Case cases[] = {
        {"nothing changed", {{'C', "1"}, {'E', "2"}}, {{'C', "1"}, {'E', "2"}}, {}},
        {"arrivals", {{'C', "1"}}, {{'C', "1"}, {'E', "2"}, {'Z', "3"}}, {{true, 1u << 4}, {true, 1u << 25}}},
        {"departures first, then arrivals",
         {{'A', "0"}, {'D', "1"}},
         {{'F', "2"}},
         {{false, 1u << 0}, {false, 1u << 3}, {true, 1u << 5}}},
        {"a letter whose volume was replaced leaves and arrives", {{'E', "1"}}, {{'E', "2"}},
         {{false, 1u << 4}, {true, 1u << 4}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<bool, std::uint32_t>> got;
        for (const VolumeNotice& n : NoticesBetween(c.before, c.after)) {
            // None of these notices sets any flag.
            EXPECT_EQ(n.flags, 0u) << c.what;
            got.emplace_back(n.arrival, n.unitMask);
        }
        EXPECT_EQ(got, c.notices) << c.what;
    }
}

}  // namespace
}  // namespace tavrix
