// The whole tree mirrored onto a device disk's own file system, FAT32, and
// the image found clean by fsck afterwards (FatMirrorTest checks it).
#include "integration/demo_like_tree.h"
#include "integration/fat_mirror_fixture.h"

namespace tavrix {
namespace {

using test::FatMirrorTest;

TEST_F(FatMirrorTest, DemoLikeTreeIsMirroredThenFoundCurrent) { test::MirrorDemoLikeTreeThenFindItCurrent(*this); }

}  // namespace
}  // namespace tavrix
