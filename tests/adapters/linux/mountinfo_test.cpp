/*
 * Tests the mountinfo parser and the volume selection built on it. ParseMountInfo turns each line
 * of Linux mountinfo text into a MountEntry and drops lines it cannot parse. UnescapeMountField
 * undoes the octal escapes the kernel writes for blanks and other characters. SelectVolumes keeps
 * the entries that count as volumes, each with a kind, and a volume's Key tells one mount from
 * another. Pick reduces a selection to mount point and kind so that whole lists can be compared,
 * and PrintTo gives gtest readable output when they differ.
 */
#include "mountinfo.h"

#include <gtest/gtest.h>

#include "mounted_volumes.h"

namespace tavrix {
namespace {

// A desktop's mount table, trimmed: an overlay as "/" (a live system), the
// pseudo file systems, a USB stick with a blank in its label mounted twice
// (once as a folder bind), a loop image, an NFS share, RAM disks.
constexpr const char* kDesktop =
    "22 28 0:21 / /proc rw,nosuid,relatime shared:12 - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime shared:2 - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime shared:8 - devtmpfs udev rw,size=8123456k,mode=755\n"
    "26 24 0:24 / /dev/shm rw,nosuid,nodev shared:9 - tmpfs tmpfs rw\n"
    "28 1 0:30 / / rw,relatime shared:1 - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
    "32 23 0:29 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
    "33 28 0:31 / /run rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=1632000k,mode=755\n"
    "40 28 8:17 / /media/user/DRAVOLIN\\040DISK rw,nosuid,nodev,relatime shared:200 - vfat /dev/sdb1 "
    "rw,fmask=0022,codepage=437\n"
    "41 28 8:17 /Function /srv/function rw,relatime shared:200 - vfat /dev/sdb1 rw\n"
    "42 28 7:0 / /mnt/image rw,relatime - ext4 /dev/loop0 rw\n"
    "43 28 0:50 / /mnt/share rw,relatime shared:210 master:7 - nfs4 server:/export rw,vers=4.2\n"
    "44 28 0:51 / /tmp/ram rw,relatime - tmpfs ram\\040disk rw,size=1024k\n"
    "45 33 0:52 / /run/user/1000 rw,nosuid,nodev - tmpfs tmpfs rw,size=816000k,mode=700\n"
    "46 28 8:17 / /mnt/again rw,relatime - vfat /dev/sdb1 rw\n"
    "47 28 7:3 / /snap/core/16202 ro,nodev,relatime - squashfs /dev/loop3 ro\n"
    "48 28 0:53 / /mnt/sshfs rw - fuse.sshfs me@host:/home rw,user_id=0\n";

TEST(MountInfo, ParsesEveryFieldOfALine) {
    const std::vector<MountEntry> entries = ParseMountInfo(kDesktop);
    // kDesktop has sixteen lines and all of them parse, including those with optional fields or
    // escaped blanks.
    ASSERT_EQ(entries.size(), 16u);

    // Entries keep the order of the lines, so index 7 is mount id 40, the stick's first mount.
    const MountEntry& stick = entries[7];
    EXPECT_EQ(stick.mountId, 40);
    EXPECT_EQ(stick.parentId, 28);
    EXPECT_EQ(stick.major, 8u);
    EXPECT_EQ(stick.minor, 17u);
    EXPECT_EQ(stick.root, "/");
    // The \040 in the mount point has become a blank.
    EXPECT_EQ(stick.mountPoint, "/media/user/DRAVOLIN DISK");
    EXPECT_EQ(stick.fsType, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdb1");

    const MountEntry& share = entries[10];  // two optional fields before "-"
    EXPECT_EQ(share.fsType, "nfs4");
    EXPECT_EQ(share.source, "server:/export");
    // The source field is unescaped as well.
    EXPECT_EQ(entries[11].source, "ram disk");
    // The root field is the folder of the device that was bound there, not the device's own root.
    EXPECT_EQ(entries[8].root, "/Function");
    EXPECT_EQ(entries[4].mountPoint, "/");
    EXPECT_EQ(entries[4].fsType, "overlay");
}

TEST(MountInfo, SkipsLinesThatDoNotParse) {
    // Each bad line is dropped on its own without ending the parse. The last line is parsed even
    // though no newline ends it.
    const std::vector<MountEntry> entries = ParseMountInfo(
        "\n"
        "garbage\n"
        "x 28 8:1 / /a rw - ext4 /dev/sda1 rw\n"           // mount id not a number
        "50 28 8-1 / /a rw - ext4 /dev/sda1 rw\n"          // no major:minor
        "51 28 8:1 / /a rw shared:1 ext4 /dev/sda1 rw\n"   // no "-"
        "52 28 8:1 / /a rw - ext4\n"                       // no source
        "53 28 8:2 / /b rw - ext4 /dev/sda2 rw");          // good, no line end
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mountId, 53);
    EXPECT_EQ(entries[0].mountPoint, "/b");
}

TEST(MountInfo, UndoesOctalEscapes) {
    // An escape is a backslash and three octal digits: \040 is octal 40, which is 32, a blank.
    // \011 gives a tab, \012 a newline and \134 a backslash.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/a\\040b", "/media/a b"},
        {"tab\\011and\\012line", "tab\tand\nline"},
        {"back\\134slash", "back\\slash"},
        {"\\04", "\\04"},          // too short to be an escape
        {"\\089", "\\089"},        // not octal
        {"end\\", "end\\"},
        {"", ""},
    };
    for (const auto& [field, text] : cases) EXPECT_EQ(UnescapeMountField(field), text) << field;
}

// The defaulted comparison lets vectors of Picked be compared in a single EXPECT_EQ.
struct Picked {
    std::string mountPoint;
    VolumeKind kind;
    bool operator==(const Picked&) const = default;
};

std::vector<Picked> Pick(std::string_view mountinfo) {
    std::vector<Picked> picked;
    for (const Volume& v : SelectVolumes(ParseMountInfo(mountinfo))) picked.push_back({v.mountPoint, v.kind});
    return picked;
}

// gtest finds this through argument-dependent lookup in the same namespace. The kind is printed as
// its integer value.
void PrintTo(const Picked& p, std::ostream* os) { *os << p.mountPoint << " kind " << static_cast<int>(p.kind); }

TEST(MountedVolumes, KeepsTheVolumesOfADesktop) {
    // Left out: pseudo file systems, every tmpfs (the system's own and the
    // user's RAM disk), network shares, the folder bind and the second mount
    // of the stick, the squashfs.
    EXPECT_EQ(Pick(kDesktop), (std::vector<Picked>{
                                  {"/", VolumeKind::kSystemRoot},
                                  {"/media/user/DRAVOLIN DISK", VolumeKind::kBlock},
                                  {"/mnt/image", VolumeKind::kBlock},
                              }));
}

TEST(MountedVolumes, BindMountsAndStackedMounts) {
    struct Case {
        const char* what;
        const char* mountinfo;
        std::vector<Picked> volumes;
    };
    // In the stacking case, a mount whose parent is an earlier mount on the same folder hides that
    // mount. On /mnt/x the second tmpfs hides the first. On /mnt/y a proc on top hides the stick,
    // so /mnt/y is gone. On /mnt/z an ext4 over a tmpfs stays as a volume. The btrfs root has a
    // /dev source, so it is kBlock, not kSystemRoot.
    const Case cases[] = {
        {"btrfs: the root subvolume is the system volume, /home is the same device",
         "28 1 0:27 /@ / rw - btrfs /dev/nvme0n1p2 rw\n"
         "29 28 0:27 /@home /home rw - btrfs /dev/nvme0n1p2 rw\n",
         {{"/", VolumeKind::kBlock}}},
        {"a device's root bound elsewhere: the first mount stays",
         "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
         "40 28 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"
         "41 28 8:17 / /media/b rw - vfat /dev/sdb1 rw\n",
         {{"/", VolumeKind::kBlock}, {"/media/a", VolumeKind::kBlock}}},
        {"only a folder of the device bound: no volume",
         "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
         "41 28 8:17 /sub /media/b rw - vfat /dev/sdb1 rw\n",
         {{"/", VolumeKind::kBlock}}},
        {"a mount over another hides it",
         "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
         "40 28 0:40 / /mnt/x rw - tmpfs one rw\n"
         "41 40 0:41 / /mnt/x rw - tmpfs two rw\n"
         "42 28 8:17 / /mnt/y rw - vfat /dev/sdb1 rw\n"
         "43 42 0:22 / /mnt/y rw - proc proc rw\n"
         "44 28 0:42 / /mnt/z rw - tmpfs three rw\n"
         "45 44 8:33 / /mnt/z rw - ext4 /dev/sdc1 rw\n",
         {{"/", VolumeKind::kBlock}, {"/mnt/z", VolumeKind::kBlock}}},
        {"network shares, RAM disks and FUSE file systems of no device are no volumes",
         "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
         "40 28 0:50 /export/a /mnt/a rw - nfs server:/export/a rw\n"
         "41 28 0:51 / /mnt/b rw - cifs //server/share rw\n"
         "42 28 0:52 / /mnt/c rw - fuse.sshfs user@host: rw\n"
         "43 28 0:53 / /dev/shm rw - tmpfs shm rw\n"
         "44 28 0:54 / /var/lib/docker/containers/1/mounts/shm rw - tmpfs shm rw\n"
         "45 28 0:55 / /mnt/ram rw - ramfs ramfs rw\n",
         {{"/", VolumeKind::kBlock}}},
        {"a FUSE file system of a device (NTFS on a stick) is a volume",
         "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
         "40 28 0:60 / /media/user/STICK rw - fuseblk /dev/sdb1 rw\n",
         {{"/", VolumeKind::kBlock}, {"/media/user/STICK", VolumeKind::kBlock}}},
        {"unnamed devices without a /dev source are no volumes, except on /",
         "28 1 0:30 / / rw - overlay overlay rw\n"
         "40 28 0:45 / /mnt/fuse rw - fuse.portal portal rw\n"
         "41 28 0:46 / /mnt/over rw - overlay overlay rw\n",
         {{"/", VolumeKind::kSystemRoot}}},
    };
    // The case's text labels any failure.
    for (const Case& c : cases) EXPECT_EQ(Pick(c.mountinfo), c.volumes) << c.what;
}

TEST(MountedVolumes, KeyTellsRemountsApart) {
    // Same device and mount point, but a new mount id. The key must still differ, because this is
    // a remount.
    const std::vector<Volume> first = SelectVolumes(ParseMountInfo("40 1 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"));
    const std::vector<Volume> again = SelectVolumes(ParseMountInfo("52 1 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"));
    const std::vector<Volume> moved = SelectVolumes(ParseMountInfo("40 1 8:17 / /media/b rw - vfat /dev/sdb1 rw\n"));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(first[0].Key(), again[0].Key());
    EXPECT_NE(first[0].Key(), moved[0].Key());
    // Only the trailing super options differ (rw against ro), and the key stays the same.
    EXPECT_EQ(first[0].Key(), SelectVolumes(ParseMountInfo("40 1 8:17 / /media/a rw - vfat /dev/sdb1 ro\n"))[0].Key())
        << "a change of options is the same mount";
}

}  // namespace
}  // namespace tavrix
