// The window on the PC's drive table while udisks2 is stuck: a stand-in
// service on a private bus holds every request it gets until the test lets
// go. The window starts, lists the stick, takes the Update click, runs the
// job to its message box and repaints, all while a request to udisks2 is
// still held: its thread never waits on the bus. The label, once udisks2
// answers, appears in the stick's row.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/job_messages.h"
#include "fake_sysfs.h"
#include "fake_udisks.h"
#include "linux_drive_table.h"
#include "posix_disk.h"
#include "qt/update_window.h"
#include "qt_test_support.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/temp_drives.h"
#include "support/tmpfs_mount.h"
#include "support/proof_skip.h"

namespace tavrix::qt {
namespace {

namespace fs = std::filesystem;
using test::MessageBoxAnswerer;
using test::WaitFor;
using tavrix::test::FakeSysfs;
using tavrix::test::FakeUdisks;

std::vector<std::string> Rows(const MainDialog& d) {
    std::vector<std::string> rows;
    for (int i = 0; i < d.diskList->count(); ++i) rows.push_back(d.diskList->itemText(i).toStdString());
    return rows;
}

TEST(StalledUdisks, WindowAnswersWhileUdisksHoldsARequest) {
    tavrix::test::TempFolder temp;
    // The stick's folder: a small tmpfs, so that it is small enough to be a
    // device disk; the mount table the drive table reads is the test's own.
    const fs::path stick = temp.path() / "stick";
    tavrix::test::Tmpfs mounted(stick, "size=8m");
    SKIP_UNLESS_MOUNTED(mounted);
    tavrix::test::WriteHostFile(stick / "Resource" / "snlog.bin",
                                std::string("SN:ABCD1234\r\nUpdate Time:2026-01-01 00:00:00\n") + '\0');
    FakeSysfs sys(temp.path() / "sys");
    sys.AddPartition(sys.AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/t/6:0:0:0", "sdb", 8, 16, false, "0"),
                     "sdb1", 8, 17);
    tavrix::test::WriteHostFile(temp.path() / "mountinfo",
                                "40 1 8:17 / " + stick.string() + " rw - vfat /dev/sdb1 rw\n");
    FakeUdisks udisks(temp.path(), {{"/dev/sdb1", "sdb1", "DRAVOLIN", "Stick", false, /*fat=*/true}});
    if (!udisks.Failure().empty()) TAVRIX_SKIP_PROOF("no private bus: " + udisks.Failure());
    udisks.Hold();

    LinuxDriveTable drives({sys.Root(), temp.path() / "dev", temp.path() / "mountinfo"});
    PosixDisk disk(drives);
    tavrix::test::FakeSystem system;
    UpdateWindow main(std::make_unique<tavrix::test::FakeHttp>(), disk, drives, system,
                      ServerEndpoints::ForServer("http://update.test:6060"));
    main.Start();
    MainDialog& dialog = main.dialog;

    // Listed with its serial; its label is not known yet.
    EXPECT_EQ(Rows(dialog), (std::vector<std::string>{"D: "}));
    EXPECT_EQ(dialog.snField->text().toStdString(), "KQM524ABCD1234");
    ASSERT_TRUE(WaitFor([&] { return udisks.Waiting() > 0; })) << "the label is asked for in the background";

    // How late the window's thread gets to a 10 ms timer while udisks2
    // holds: reported, not judged (the proof is that all of it happens
    // while the request is held).
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    sinceTick.start();
    ticks.start(10);

    // The click, the job and its message box, with udisks2 still holding.
    MessageBoxAnswerer user;
    int waitingDuringBox = 0;
    bool repainted = false;
    user.whileShown = [&](QMessageBox&) {
        waitingDuringBox = udisks.Waiting();
        dialog.statusLine->setText(QStringLiteral("repaint"));
        repainted = !dialog.grab().toImage().isNull();
    };
    QTest::mouseClick(dialog.updateButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return main.app.LastOutcome() != kOutcomeNone && !main.app.WorkerActive(); }));
    main.app.JoinWorker();
    ASSERT_EQ(user.Seen().size(), 1u);
    EXPECT_EQ(user.Seen()[0].text.toStdString(), "Update Failure 50\nCannot connect Internet.");
    EXPECT_GT(waitingDuringBox, 0) << "udisks2 answered before the job ended";
    EXPECT_TRUE(repainted);
    EXPECT_TRUE(udisks.Calls().empty()) << "nothing reached udisks2 while it held";
    ticks.stop();
    RecordProperty("longest_event_gap_ms", static_cast<int>(longestGap));
    std::printf("longest gap between 10 ms ticks while udisks2 held: %lld ms\n", static_cast<long long>(longestGap));

    // udisks2 answers: the row shows the label, and the label set at the
    // click was tried (FAT: refused while mounted, kept for the eject).
    udisks.Release();
    EXPECT_TRUE(WaitFor([&] { return Rows(dialog) == std::vector<std::string>{"D: DRAVOLIN"}; }))
        << (Rows(dialog).empty() ? "" : Rows(dialog)[0]);
    EXPECT_EQ(dialog.diskList->currentIndex(), 0);
    EXPECT_TRUE(WaitFor([&] { return !udisks.Calls().empty(); }));
    EXPECT_EQ(udisks.Calls(), (std::vector<std::string>{"SetLabel sdb1 [Dravolin   ] refused"}));
    main.Finish();
}

}  // namespace
}  // namespace tavrix::qt
