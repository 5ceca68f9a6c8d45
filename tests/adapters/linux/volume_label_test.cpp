/*
 * Tests how volume labels are read from udev's by-label links. The first test decodes the \xHH
 * escapes udev writes into link names. The second builds a by-label directory in a temporary
 * folder with links to real device nodes made by mknod. It checks that a label is found only
 * through a link that resolves to a block device with the given device number. Making device nodes
 * needs privilege, so that test skips itself where mknod is refused.
 */
#include "volume_label.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "support/temp_drives.h"
#include "support/proof_skip.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Only a backslash, an x and two hex digits in either letter case are undone. Multibyte escapes
// are undone byte by byte. Anything shorter or not hex stays as written, backslash included.
TEST(VolumeLabel, UdevEscapesUndone) {
    const std::pair<const char*, const char*> cases[] = {
        {"DRAVOLIN\\x20\\x20\\x20", "DRAVOLIN   "},
        {"a\\x2fb", "a/b"},
        {"A\\x2Fb", "A/b"},
        {"\\x5c", "\\"},
        {"caf\\xc3\\xa9", "caf\xc3\xa9"},
        {"no\\xzz", "no\\xzz"},  // not hex
        {"cut\\x4", "cut\\x4"},  // too short
        {"plain", "plain"},
    };
    // The escaped input is streamed so a failing row can be told apart.
    for (const auto& [name, label] : cases) EXPECT_EQ(DecodeUdevName(name), label) << name;
}

TEST(VolumeLabel, LinkLeadingToTheDeviceNamesTheLabel) {
    TempFolder temp;
    const fs::path nodes = temp.path() / "nodes";
    const fs::path byLabel = temp.path() / "disk" / "by-label";
    fs::create_directories(nodes);
    fs::create_directories(byLabel);
    // Only the first mknod may skip the test, with the errno text. Once one node can be made, the
    // later ones must succeed.
    if (::mknod((nodes / "sdb1").c_str(), S_IFBLK | 0600, makedev(8, 17)) != 0)
        TAVRIX_SKIP_PROOF(std::string("cannot make device nodes here (") + std::strerror(errno) + "); run as root");
    ASSERT_EQ(::mknod((nodes / "sdc1").c_str(), S_IFBLK | 0600, makedev(8, 33)), 0);
    // A character node with a number that no block node uses. The expectation below shows that a
    // link to it names no label.
    ASSERT_EQ(::mknod((nodes / "tty").c_str(), S_IFCHR | 0600, makedev(8, 49)), 0);
    // Relative targets are resolved from the by-label directory, two levels up to nodes.
    fs::create_symlink("../../nodes/sdb1", byLabel / "DRAVOLIN\\x20\\x20\\x20");
    fs::create_symlink("../../nodes/sdc1", byLabel / "OTHER");
    fs::create_symlink("../../nodes/tty", byLabel / "NOT\\x20A\\x20DISK");
    // The target does not exist, so the search must pass over this link rather than fail.
    fs::create_symlink("../../nodes/gone", byLabel / "DANGLING");

    EXPECT_EQ(LabelFromUdevLinks(byLabel, makedev(8, 17)), "DRAVOLIN   ");
    EXPECT_EQ(LabelFromUdevLinks(byLabel, makedev(8, 33)), "OTHER");
    EXPECT_FALSE(LabelFromUdevLinks(byLabel, makedev(8, 49)).has_value()) << "a character device is no disk";
    // No link leads to 8:1, so there is no label.
    EXPECT_FALSE(LabelFromUdevLinks(byLabel, makedev(8, 1)).has_value());
    // A by-label directory that does not exist gives no label rather than an error.
    EXPECT_FALSE(LabelFromUdevLinks(temp.path() / "none", makedev(8, 17)).has_value());
}

}  // namespace
}  // namespace tavrix
