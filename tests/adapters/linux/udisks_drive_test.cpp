// The drive table's udisks2 requests against a stand-in daemon on a private
// bus. The volumes come from a mount table file, so nothing real is touched:
// a volume whose label is set without udisks2 has no folder, or a tmpfs of
// its own, so the kernel's request finds nothing to change (on a plain folder
// it would label the host file system holding it).
#include <cerrno>

#include <gtest/gtest.h>

#include "fake_sysfs.h"
#include "fake_udisks.h"
#include "support/notice_recorder.h"
#include "linux_drive_table.h"
#include "udisks_client.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"
#include "support/proof_skip.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::FakeSysfs;
using test::FakeUdisks;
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
                          "44 1 8:19 / " + base + "/no-ext4 rw - ext4 /dev/sdb3 rw\n");  // H:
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
    EXPECT_EQ(cd->LastError(), EIO);
    EXPECT_TRUE(cd->Eject()) << "an optical drive ejects its medium";
    EXPECT_TRUE(cd->Close());

    EXPECT_EQ(fake.Calls(),
              (std::vector<std::string>{"Unmount sdc1", "PowerOff Reader", "Unmount sr0 refused", "Eject Disc"}));
}

TEST_F(UdisksDrives, BusWithoutUdisks) {
    FakeUdisks fake(temp_.path(), kBlocks, /*serve=*/false);
    SKIP_UNLESS_READY(fake);
    EXPECT_EQ(Udisks::Connect(), nullptr);
    LinuxDriveTable table = Table();
    EXPECT_EQ(table.Label('E'), "") << "no udev link, no udisks2, no kernel label: none";
    EXPECT_FALSE(table.SetLabel('H', "x")) << "the kernel's request finds no mount point";
    EXPECT_TRUE(table.SetLabel('D', "x")) << "FAT: dosfstools labels it once unmounted";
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
