#pragma once
// The mirror tests on the file system of a real device disk: drive E: is a
// FAT32 image mounted through fusefat for the test (see support/fat_image.h
// for what fusefat cannot do), checked with fsck.vfat when the test ends; a
// damaged image fails the test. Skipped, with the reason, where no FAT image
// can be mounted (TAVRIX_REQUIRE_FAT=1 fails instead).
//
//     TEST_F(FatMirrorTest, Something) {
//         Put("a.bin", "a");
//         Start();                 // E: is fat.root()
//         ASSERT_EQ(Job(), 0);
//         EXPECT_EQ(Disk(), ...);  // read back through the mount
//     }

#include "integration/mirror_fixture.h"
#include "support/fat_image.h"

namespace tavrix::test {

class FatMirrorTest : public MirrorTest {
public:
    TempFolder fatFolder;
    FatImage fat{fatFolder.path() / "E"};

protected:
    void SetUp() override {
        TAVRIX_SKIP_UNLESS_FAT(fat.CannotMount());
        driveRoot = fat.root();
    }

    void TearDown() override {
        if (!fat.CannotMount().empty()) return;
        if (f) {
            const std::optional<std::filesystem::path> e = f->drives.table.RootFolder('E');
            std::error_code ec;
            EXPECT_TRUE(e && std::filesystem::equivalent(*e, fat.root(), ec)) << "drive E: leads to the FAT image";
        }
        f.reset();  // nothing may hold the volume as it is unmounted
        const FatCheck check = fat.Check();
        EXPECT_TRUE(check.clean) << "the FAT image of drive E: is damaged:\n" << check.output;
    }
};

}  // namespace tavrix::test
