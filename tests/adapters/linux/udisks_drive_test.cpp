// The drive table's udisks2 requests against a stand-in daemon on a private
// bus. The volumes come from a mount table file, so nothing real is touched:
// a volume whose label is set without udisks2 has no folder, or a tmpfs of
// its own, so the kernel's request finds nothing to change (on a plain folder
// it would label the host file system holding it).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "fake_notifications.h"
#include "fake_sysfs.h"
#include "loop_disk.h"
#include "fake_udisks.h"
#include "support/notice_recorder.h"
#include "linux_drive_table.h"
#include "udisks_client.h"
#include "volume_label.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"
#include "support/proof_skip.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::FakeNotifications;
using test::FakeSysfs;
using test::FakeUdisks;
using test::LoopDisk;
using test::NoticeRecorder;
using test::TempFolder;
using test::Tmpfs;
using test::WriteHostFile;

const std::vector<FakeUdisks::Block> kBlocks = {
    {"/dev/sdb1", "sdb1", "DRAVOLIN", "Stick", false},
    {"/dev/sdc1", "sdc1", "", "Reader", false},
    {"/dev/sr0", "sr0", "CD_2024", "Disc", true},
};

class UdisksDrives : public ::testing::Test {
protected:
    void SetUp() override {
        sys_.AddPartition(sys_.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/t/6:0:0:0", "sdb", 8, 16,
                                       false, "0"),
                          "sdb1", 8, 17);
        sys_.AddPartition(sys_.AddDisk("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/t/7:0:0:0", "sdc", 8, 32,
                                       true, "0"),
                          "sdc1", 8, 33);
        sys_.AddDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "sr0", 11, 0, true, "5");
        // Stand-ins for the disk nodes: plain files take no SCSI commands.
        WriteHostFile(temp_.path() / "dev" / "sdc", "");
        WriteHostFile(temp_.path() / "dev" / "sr0", "");
        // As root, small file systems of their own: a label request that
        // fell back to the kernel must not reach the host's file system
        // (without root the kernel refuses it anyway).
        reader_.emplace(temp_.path() / "reader", "size=64k");
        cd_.emplace(temp_.path() / "cd", "size=64k");
        const std::string base = temp_.path().string();
        WriteHostFile(temp_.path() / "mountinfo",
                      "40 1 8:17 / " + base + "/no-folder rw - vfat /dev/sdb1 rw\n" +  // D:
                          "41 1 8:33 / " + base + "/reader rw - vfat /dev/sdc1 rw\n" +  // E:
                          "42 1 11:0 / " + base + "/cd ro - iso9660 /dev/sr0 ro\n" +    // F:
                          "43 1 8:18 / " + base + "/unknown rw - vfat /dev/sdb2 rw\n" + // G:
                          "44 1 8:19 / " + base + "/no-ext4 rw - ext4 /dev/sdb3 rw\n" +  // H:
                          "45 1 8:20 / " + base + "/fuse-fat rw - fuseblk.fusefat /dev/sdb4 rw\n" +  // I:
                          "46 1 7:0 / " + base + "/image rw - ext4 /dev/loop0 rw\n");  // J:
        std::filesystem::create_directories(temp_.path() / "image");
    }

    LinuxDriveTable Table() { return LinuxDriveTable({sys_.Root(), temp_.path() / "dev", temp_.path() / "mountinfo"}); }

    TempFolder temp_;
    FakeSysfs sys_{temp_.path() / "sys"};
    std::optional<Tmpfs> reader_;
    std::optional<Tmpfs> cd_;
};

// The eject sequence on drive `letter`, as the update job runs it; each step succeeds.
void EjectsWhole(LinuxDriveTable& table, char letter) {
    int error = 0;
    const std::unique_ptr<VolumeHandle> volume = table.OpenVolume(letter, error);
    ASSERT_NE(volume, nullptr) << error;
    EXPECT_TRUE(volume->Lock());
    EXPECT_TRUE(volume->Dismount());
    EXPECT_TRUE(volume->AllowRemoval());
    EXPECT_TRUE(volume->Eject());
    EXPECT_TRUE(volume->Close());
}

// Whether `done` comes true within a few seconds.
template <typename Done>
bool WaitUntil(Done done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

#define SKIP_UNLESS_READY(fake) \
    if (!(fake).Failure().empty()) TAVRIX_SKIP_PROOF("no private bus: " + (fake).Failure())

TEST_F(UdisksDrives, LabelsComeFromUdisks) {
    FakeUdisks fake(temp_.path(), kBlocks);
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    EXPECT_EQ(table.Label('D'), "DRAVOLIN");
    EXPECT_EQ(table.Label('E'), "");
    EXPECT_EQ(table.Label('F'), "CD_2024");
    EXPECT_EQ(table.Label('G'), "") << "unknown to udisks2, and nothing mounted to ask the kernel";

    EXPECT_TRUE(table.SetLabel('D', "Dravolin   "));
    EXPECT_TRUE(table.SetLabel('F', "x")) << "refused while mounted: tried again once unmounted";
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"SetLabel sdb1 [Dravolin   ]", "SetLabel sr0 [x] refused"}));
}

// udisks2 labels a FAT file system only while it is unmounted: the eject
// sequence writes the label right after the unmount, and once only.
TEST_F(UdisksDrives, FatLabelIsWrittenOnceUnmounted) {
    std::vector<FakeUdisks::Block> blocks = kBlocks;
    blocks[1].fat = true;  // sdc1, the reader's, E:
    FakeUdisks fake(temp_.path(), blocks);
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    EXPECT_TRUE(table.SetLabel('E', "Dravolin   "));
    EjectsWhole(table, 'E');
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"SetLabel sdc1 [Dravolin   ] refused", "Unmount sdc1",
                                                      "SetLabel sdc1 [Dravolin   ]", "PowerOff Reader"}));

    int error = 0;
    const std::unique_ptr<VolumeHandle> reader = table.OpenVolume('E', error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_TRUE(reader->Dismount());
    EXPECT_EQ(fake.Calls().back(), "Unmount sdc1") << "the label was written; an eject without a new one writes none";
}

// Watched, as the window watches it, the table never waits on the bus: with
// udisks2 stuck, a label is answered empty and a label to set is taken; both
// go on in the background, and the label, once known, is announced.
TEST_F(UdisksDrives, WatchedTableNeverWaitsOnUdisks) {
    std::vector<FakeUdisks::Block> blocks = kBlocks;
    blocks[1].fat = true;
    FakeUdisks fake(temp_.path(), blocks);
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    NoticeRecorder recorder;
    const std::unique_ptr<DriveWatch> watch = table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    fake.Hold();
    EXPECT_EQ(table.Label('D'), "") << "not known yet";
    EXPECT_EQ(table.Label('D'), "") << "asked again: still looked up once";
    EXPECT_TRUE(table.SetLabel('E', "Dravolin   "));
    EXPECT_TRUE(fake.Calls().empty());
    fake.Release();

    // Had the first answer waited on the bus, it would have timed out and
    // stayed empty: only a lookup in the background brings the label.
    ASSERT_TRUE(recorder.WaitForLabel('D'));
    EXPECT_EQ(table.Label('D'), "DRAVOLIN");
    EXPECT_FALSE(recorder.WaitForLabel('E', std::chrono::seconds(0))) << "an empty label is no news";

    int error = 0;
    std::unique_ptr<VolumeHandle> reader = table.OpenVolume('E', error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_TRUE(reader->Dismount());
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"SetLabel sdc1 [Dravolin   ] refused", "Unmount sdc1",
                                                      "SetLabel sdc1 [Dravolin   ]"}));
}

TEST_F(UdisksDrives, EjectPowersTheDriveOff) {
    FakeUdisks fake(temp_.path(), kBlocks);
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    EjectsWhole(table, 'E');

    int error = 0;
    std::unique_ptr<VolumeHandle> cd = table.OpenVolume('F', error);
    ASSERT_NE(cd, nullptr) << error;
    EXPECT_FALSE(cd->Dismount()) << "udisks2 finds it busy";
    EXPECT_EQ(cd->LastError(), EBUSY);
    EXPECT_TRUE(cd->Eject()) << "an optical drive ejects its medium";
    EXPECT_TRUE(cd->Close());

    EXPECT_EQ(fake.Calls(),
              (std::vector<std::string>{"Unmount sdc1", "PowerOff Reader", "Unmount sr0 refused", "Eject Disc"}));
}

// udisks2's refusals of an unmount, as the eject sequence reports them: a busy
// file system is EBUSY however udisks2 words it, so that the user is told to
// close files rather than of a broken disk.
TEST_F(UdisksDrives, UnmountRefusalsKeepTheirMeaning) {
    struct Case {
        const char* error;
        const char* text;
        int errorNumber;
    };
    const Case cases[] = {
        {"org.freedesktop.UDisks2.Error.DeviceBusy", "Error unmounting /dev/sdc1: busy", EBUSY},
        {"org.freedesktop.UDisks2.Error.Failed",
         "Error unmounting /dev/sdc1: Command-line `umount' exited with non-zero exit status 32: umount: "
         "/media/u/R: target is busy.",
         EBUSY},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation", EACCES},
        {"org.freedesktop.UDisks2.Error.Failed", "Error unmounting /dev/sdc1: no such file system", EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<FakeUdisks::Block> blocks = kBlocks;
        blocks[1].unmountError = c.error;
        blocks[1].unmountText = c.text;
        FakeUdisks fake(temp_.path(), blocks);
        SKIP_UNLESS_READY(fake);
        LinuxDriveTable table = Table();
        int error = 0;
        const std::unique_ptr<VolumeHandle> reader = table.OpenVolume('E', error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_FALSE(reader->Dismount());
        EXPECT_EQ(reader->LastError(), c.errorNumber);
        EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Unmount sdc1 refused"}));
    }
}

// A disk image has no drive to power off: the eject detaches its loop
// device, after the unmount, as a file manager does.
TEST_F(UdisksDrives, EjectDetachesADiskImage) {
    std::vector<FakeUdisks::Block> blocks = kBlocks;
    blocks.push_back({.device = "/dev/loop0", .name = "loop0", .label = "IMAGE", .loop = true});
    FakeUdisks fake(temp_.path(), blocks);
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    EjectsWhole(table, 'J');
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Unmount loop0", "Delete loop0"}));
}

// The blocks, the first (D:) just plugged: udev has not probed it yet.
std::vector<FakeUdisks::Block> WithFirstUnprobed() {
    std::vector<FakeUdisks::Block> blocks = kBlocks;
    blocks[0].label = "";
    blocks[0].probed = false;
    return blocks;
}

// Read before udev has probed a disk just plugged, udisks2 knows no label
// yet: that empty label is not the disk's, so it is asked again.
TEST_F(UdisksDrives, LabelOfADiskNotYetProbedIsAskedAgain) {
    FakeUdisks fake(temp_.path(), WithFirstUnprobed());
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    EXPECT_EQ(table.Label('D'), "");
    fake.Probe("sdb1", "DRAVOLIN");
    EXPECT_EQ(table.Label('D'), "DRAVOLIN");
    EXPECT_EQ(table.Label('E'), "") << "probed, and no label: that is final";
}

TEST_F(UdisksDrives, WatchedLabelOfADiskNotYetProbedFollowsTheProbe) {
    FakeUdisks fake(temp_.path(), WithFirstUnprobed());
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    NoticeRecorder recorder;
    const std::unique_ptr<DriveWatch> watch = table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(table.Label('D'), "");
    fake.Probe("sdb1", "DRAVOLIN");
    ASSERT_TRUE(recorder.WaitForLabel('D')) << "no label notice once probed";
    EXPECT_EQ(table.Label('D'), "DRAVOLIN");
}

// A disk never probed is asked a few times, then taken as unlabelled.
TEST_F(UdisksDrives, UnprobedDiskIsAskedABoundedNumberOfTimes) {
    FakeUdisks fake(temp_.path(), WithFirstUnprobed());
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table = Table();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(table.Label('D'), "");
    fake.Probe("sdb1", "DRAVOLIN");
    EXPECT_EQ(table.Label('D'), "") << "given up on before the probe";
}

// After the eject the desktop tells that the device may be unplugged, with
// the label and serial the user knows it by.
TEST_F(UdisksDrives, EjectedDeviceIsAnnounced) {
    FakeUdisks fake(temp_.path(), kBlocks);
    SKIP_UNLESS_READY(fake);
    FakeNotifications desktop(temp_.path());
    if (!desktop.Failure().empty()) TAVRIX_SKIP_PROOF("no private session bus: " + desktop.Failure());
    LinuxDriveTable table = Table();
    EXPECT_EQ(table.Label('F'), "CD_2024");
    int error = 0;
    const std::unique_ptr<VolumeHandle> disc = table.OpenVolume('F', error);
    ASSERT_NE(disc, nullptr) << error;
    EXPECT_TRUE(disc->Eject());
    disc->TellRemovable("SN-EEEE0001");
    const std::vector<FakeNotifications::Notice> notices = desktop.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Safe to remove");
    EXPECT_NE(notices[0].body.find("CD_2024"), std::string::npos) << notices[0].body;
    EXPECT_NE(notices[0].body.find("SN-EEEE0001"), std::string::npos) << notices[0].body;
}

// On a desktop without an automounter, a plugged removable disk is mounted
// through udisks2 once, without a dialog, and then listed; disks of the
// system and mounted ones are left alone, and a refusal is not asked again
// until the disk is plugged anew.
TEST_F(UdisksDrives, PluggedDiskIsMountedOnceAndListed) {
    const std::string base = temp_.path().string();
    std::vector<FakeUdisks::Block> blocks = kBlocks;
    blocks.push_back({.device = "/dev/sdd1", .name = "sdd1", .drive = "Card", .mounted = false, .removable = true,
                      .bus = "sdio"});
    blocks.push_back({.device = "/dev/sda2", .name = "sda2", .drive = "Internal", .mounted = false,
                      .hintSystem = true, .bus = ""});
    blocks.push_back({.device = "/dev/sde1", .name = "sde1", .drive = "Locked", .mounted = false,
                      .refuseMount = true});
    FakeUdisks fake(temp_.path(), blocks);
    SKIP_UNLESS_READY(fake);
    const std::map<std::string, std::string> lines = {
        {"sdd1", "50 1 8:49 / " + base + "/card rw - vfat /dev/sdd1 rw\n"},
        {"sdf1", "51 1 8:81 / " + base + "/plugged rw - vfat /dev/sdf1 rw\n"},
    };
    fake.OnMount([&](const FakeUdisks::Block& b) {
        std::ofstream(temp_.path() / "mountinfo", std::ios::app) << lines.at(b.name);
    });
    LinuxDriveTable table = Table();
    EXPECT_FALSE(table.RootFolder('K').has_value());
    NoticeRecorder recorder;
    const std::unique_ptr<DriveWatch> watch = table.Watch(recorder.Callback());
    ASSERT_NE(watch, nullptr);

    ASSERT_TRUE(fake.WaitForCall("Mount sdd1"));
    ASSERT_TRUE(fake.WaitForCall("Mount sde1 refused"));
    EXPECT_EQ(table.RootFolder('K'), temp_.path() / "card") << "listed once mounted";

    fake.Plug({.device = "/dev/sdf1", .name = "sdf1", .drive = "Plugged", .mounted = false});
    ASSERT_TRUE(fake.WaitForCall("Mount sdf1"));
    EXPECT_EQ(table.RootFolder('L'), temp_.path() / "plugged");
    fake.Unplug("sde1");
    fake.Plug({.device = "/dev/sde1", .name = "sde1", .drive = "Locked", .mounted = false, .refuseMount = true});
    ASSERT_TRUE(WaitUntil([&] { return std::ranges::count(fake.Calls(), "Mount sde1 refused") == 2; }))
        << "plugged again: tried again";

    // Every plug and removal above made udisks2's objects be listed anew.
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Mount sdd1", "Mount sde1 refused", "Mount sdf1",
                                                      "Mount sde1 refused"}))
        << "the system's disk, the mounted ones and a refused one not plugged anew are never asked for";
}

// As root, a label udisks2 refuses is written the way it is without udisks2.
TEST(UdisksRefusal, RootWritesTheLabelItself) {
    TempFolder temp;
    LoopDisk disk(temp.path(), "OLD");
    if (::geteuid() != 0) TAVRIX_SKIP_PROOF("needs root for a loop device");
    if (!disk.mounted()) TAVRIX_SKIP_PROOF("cannot mount a loop device here: " + disk.error());
    const std::string name = fs::path(disk.device()).filename().string();
    FakeUdisks fake(temp.path(), {{disk.device(), name, "OLD", "Image", /*busy=*/true}});
    SKIP_UNLESS_READY(fake);
    LinuxDriveTable table;
    std::optional<char> letter;
    for (char l : table.Letters())
        if (table.RootFolder(l) == disk.at()) letter = l;
    ASSERT_TRUE(letter.has_value());
    EXPECT_TRUE(table.SetLabel(*letter, "Dravolin"));
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"SetLabel " + name + " [Dravolin] refused"}));
    EXPECT_EQ(ReadFsLabel(disk.at().string()), "Dravolin");
}

TEST_F(UdisksDrives, BusWithoutUdisks) {
    FakeUdisks fake(temp_.path(), kBlocks, /*serve=*/false);
    SKIP_UNLESS_READY(fake);
    EXPECT_EQ(Udisks::Connect(), nullptr);
    LinuxDriveTable table = Table();
    EXPECT_EQ(table.Label('E'), "") << "no udev link, no udisks2, no kernel label: none";
    EXPECT_FALSE(table.SetLabel('H', "x")) << "the kernel's request finds no mount point";
    EXPECT_TRUE(table.SetLabel('D', "x")) << "FAT: dosfstools labels it once unmounted";
    EXPECT_TRUE(table.SetLabel('I', "x")) << "FAT through FUSE is FAT all the same";
}

TEST(Udisks, NoSystemBusIsNoUdisks) {
    TempFolder temp;
    const char* old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (temp.path() / "none").string()).c_str(), 1);
    EXPECT_EQ(Udisks::Connect(), nullptr);
    saved ? ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1) : ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tavrix
