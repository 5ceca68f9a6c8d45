// The window on emulated drives and a scripted HTTP client: its start-up, the
// DISK list and SN field, the calls carried from other threads, the message
// boxes, and an update job driven through the Update button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/job_messages.h"
#include "qt/update_window.h"
#include "qt_test_support.h"
#include "support/fake_http.h"
#include "support/fake_system.h"
#include "support/intercepting_http.h"
#include "support/md5_hex.h"
#include "support/temp_drives.h"

namespace tavrix::qt {
namespace {

using test::MessageBoxAnswerer;
using test::WaitFor;
namespace fs = std::filesystem;

// A device disk: small, labelled, carrying the device update log with `tail`.
// The side files come first, so the disk is whole when its link appears.
fs::path AddDeviceDisk(tavrix::test::TempDrives& drives, char letter, const std::string& label,
                       const std::string& tail) {
    // Drive files in the table folder use the lower-case letter and a colon: for 'E', 'E' - 'A' +
    // 'a' gives 'e', so the files are e:.size and e:.label.
    const std::string lower{static_cast<char>(letter - 'A' + 'a'), ':'};
    tavrix::test::WriteHostFile(drives.TableFolder() / (lower + ".size"), "7900000000\n");
    tavrix::test::WriteHostFile(drives.TableFolder() / (lower + ".label"), label + "\n");
    const fs::path root = drives.Base() / (std::string("device-") + letter);
    // The log ends in one NUL byte, appended as a char after the text. The tests expect the SN
    // field to show a fixed prefix followed by `tail`.
    tavrix::test::WriteHostFile(root / "Resource" / "snlog.bin",
                                std::string("SN:") + tail + "\r\nUpdate Time:2026-01-01 00:00:00\n" + '\0');
    drives.Link(letter, root);
    return root;
}

// Runs `work` on a thread of its own while this (GUI) thread serves its calls.
void OnOtherThread(const std::function<void()>& work) {
    // The work signals its end through an atomic, because WaitFor polls it from this thread while
    // the other thread writes it.
    std::atomic<bool> done{false};
    std::thread other([&] {
        work();
        done = true;
    });
    // WaitFor keeps this thread handling events, so window calls that the other thread hands to
    // the GUI thread are served while the work waits on them. The thread is joined only after
    // that.
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
    other.join();
}

// Whether `shown` names the same folder as `folder`.
bool SameFolder(const QString& shown, const fs::path& folder) {
    // The error_code overload makes a path that does not exist, or an empty text, compare as false
    // instead of throwing.
    std::error_code ec;
    return fs::equivalent(shown.toStdString(), folder, ec);
}

class QtWindowTest : public ::testing::Test {
protected:
    // Every test starts with drive E as a device disk with serial tail ABCD1234. Its root is kept
    // for the tooltip checks.
    QtWindowTest() { rootE = AddDeviceDisk(drives, 'E', "DRAVOLIN", "ABCD1234"); }

    // The window started as the program starts it; `hook` sees every
    // request before the scripted server answers it.
    void Start(std::function<void(const tavrix::test::RecordedRequest&)> hook = {}) {
        // The raw pointer lets tests set the script and read the requests after the fake is owned
        // first by the intercepting client and then by the window. It stays valid while `main`
        // lives.
        auto fake = std::make_unique<tavrix::test::FakeHttp>();
        http = fake.get();
        auto hooked = std::make_unique<tavrix::test::InterceptingHttp>(
            std::move(fake), [hook](const tavrix::test::RecordedRequest& r) -> std::optional<tavrix::test::FakeExchange> {
                if (hook) hook(r);
                return std::nullopt;
            });
        main = std::make_unique<UpdateWindow>(std::move(hooked), drives.disk, drives.table, system,
                                              ServerEndpoints::ForServer("http://update.test:6060"));
        // The tests read controls right after Start, so the window is expected to be built and
        // filled by the time it returns.
        main->Start();
    }

    void TearDown() override {
        // Only a test that called Start has a window to finish. This runs before the members are
        // destroyed, so the drives and fakes still exist.
        if (main) main->Finish();
    }

    MainDialog& dialog() { return main->dialog; }
    QtWindow& window() { return main->window; }

    // Returns the row texts of the DISK list, read straight from the combo box rather than through
    // the window's row calls.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog().diskList->count(); ++i) rows.push_back(dialog().diskList->itemText(i).toStdString());
        return rows;
    }

    tavrix::test::TempDrives drives;
    fs::path rootE;
    tavrix::test::FakeSystem system;
    tavrix::test::FakeHttp* http = nullptr;
    std::unique_ptr<UpdateWindow> main;
};

TEST_F(QtWindowTest, StartsWithItsTextsAndControls) {
    Start();
    MainDialog& d = dialog();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.windowTitle(), "Dravolin Update Tool V2.3");
    EXPECT_EQ(d.group->title(), "UPDATE FUNCTION");
    EXPECT_EQ(d.snLabel->text(), "SN:");
    EXPECT_EQ(d.diskLabel->text(), "DISK:");
    EXPECT_EQ(d.updateButton->text(), "Update");
    EXPECT_EQ(d.statusLine->text().toStdString(), kStatusAtStart);
    // Checks the status line twice: the label's text, and the text the window reports for the
    // control id.
    EXPECT_EQ(window().ControlText(kIdStatusLine), kStatusAtStart);
    EXPECT_EQ(d.progressBar->minimum(), 0);
    EXPECT_EQ(d.progressBar->maximum(), 100);
    EXPECT_EQ(d.progressBar->value(), 0);

    EXPECT_TRUE(d.snField->isReadOnly());
    EXPECT_FALSE(d.diskList->isEditable());
    EXPECT_FALSE(d.updateButton->isDefault());
    EXPECT_FALSE(d.updateButton->autoDefault());
    for (int id : {kIdDiskList, kIdSnField, kIdUpdateButton, kIdProgressBar, kIdStatusLine}) {
        ASSERT_NE(d.Control(id), nullptr) << id;
        EXPECT_TRUE(d.Control(id)->isEnabled()) << id;
    }
    EXPECT_EQ(d.Control(4711), nullptr);

    // Fixed size, on top, no maximise button.
    EXPECT_EQ(d.minimumSize(), d.maximumSize());
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);

    // Tab goes SN field, Update, DISK list, and round again.
    std::vector<QWidget*> order;
    // Walks the focus chain from the SN field, skipping widgets that do not take Tab focus. After
    // three stops, the fourth must land back on the SN field.
    QWidget* w = d.snField;
    for (int i = 0; i < 3; ++i) {
        order.push_back(w);
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{d.snField, d.updateButton, d.diskList}));
    EXPECT_EQ(w, d.snField);
}

TEST_F(QtWindowTest, FillsTheDiskListAndSerialFromTheDrives) {
    // Added before Start, so both disks are in the list from the first fill.
    AddDeviceDisk(drives, 'G', "SPARE", "ZZZZ0001");
    Start();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"E: DRAVOLIN", "G: SPARE"}));
    EXPECT_EQ(dialog().diskList->currentIndex(), 0);
    // Row 0 is selected, so the SN field shows the fixed prefix followed by E's log tail.
    EXPECT_EQ(dialog().snField->text(), "KQM524ABCD1234");
    // Each row's tooltip, and the list's own for the selected row, is the
    // folder its volume is mounted on; the row texts stay as they are.
    EXPECT_TRUE(SameFolder(dialog().diskList->itemData(0, Qt::ToolTipRole).toString(), rootE));
    EXPECT_TRUE(SameFolder(dialog().diskList->itemData(1, Qt::ToolTipRole).toString(), drives.Base() / "device-G"));
    EXPECT_TRUE(SameFolder(dialog().diskList->toolTip(), rootE));

    // The user picks G: with the keyboard: the SN field follows.
    dialog().diskList->setFocus();
    // A key press on the focused combo counts as a user choice: it moves to row 1, and the SN
    // field, the app's drive text and the tooltip follow G.
    QTest::keyClick(dialog().diskList, Qt::Key_Down);
    EXPECT_EQ(dialog().diskList->currentIndex(), 1);
    EXPECT_EQ(dialog().snField->text(), "KQM524ZZZZ0001");
    EXPECT_EQ(main->app.DriveText(), "G:");
    EXPECT_TRUE(SameFolder(dialog().diskList->toolTip(), drives.Base() / "device-G"));

    // A selection made by the program is no user choice: the SN field stays.
    window().SelectRow(kIdDiskList, 0);
    EXPECT_EQ(dialog().snField->text(), "KQM524ZZZZ0001");
}

TEST_F(QtWindowTest, FollowsDisksPluggedInAndPulledOut) {
    Start();
    ASSERT_EQ(Rows(), (std::vector<std::string>{"E: DRAVOLIN"}));
    AddDeviceDisk(drives, 'F', "SECOND", "FFFF0000");
    // The plugged disk is noticed in the background, so the test waits, up to the default ten
    // seconds, for the second row.
    EXPECT_TRUE(WaitFor([&] { return dialog().diskList->count() == 2; }));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"E: DRAVOLIN", "F: SECOND"}));

    // Removing E's link from the table folder is how the test pulls the disk out.
    fs::remove(drives.TableFolder() / "e:");
    EXPECT_TRUE(WaitFor([&] { return dialog().diskList->count() == 1; }));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"F: SECOND"}));
    // With E gone the remaining row is F, and the SN field shows F's tail.
    EXPECT_EQ(dialog().snField->text(), "KQM524FFFF0000");
}

TEST_F(QtWindowTest, RowsKeepTheSelectionAsTheSystemListDoes) {
    Start();
    // selectBefore and selectedAfter use -1 for no selection.
    struct Case {
        const char* what;
        int selectBefore;
        std::function<void(QtWindow&)> change;
        int rowsAfter;
        int selectedAfter;
    };
    const Case cases[] = {
        {"append to an empty list selects nothing", -1,
         [](QtWindow& w) {
             w.ResetRows(kIdDiskList);
             w.AppendRow(kIdDiskList, "H: ONE");
         },
         1, -1},
        {"append keeps the selection", 1, [](QtWindow& w) { w.AppendRow(kIdDiskList, "H: ONE"); }, 4, 1},
        {"deleting the selected row leaves none", 1, [](QtWindow& w) { w.DeleteRow(kIdDiskList, 1); }, 2, -1},
        {"deleting a row above moves the selection up", 2, [](QtWindow& w) { w.DeleteRow(kIdDiskList, 0); }, 2, 1},
        {"deleting a row below keeps it", 0, [](QtWindow& w) { w.DeleteRow(kIdDiskList, 2); }, 2, 0},
        {"deleting a row that is not there changes nothing", 0, [](QtWindow& w) { w.DeleteRow(kIdDiskList, 3); }, 3,
         0},
        {"selecting a row that is not there selects none", 0, [](QtWindow& w) { w.SelectRow(kIdDiskList, 7); }, 3,
         -1},
    };
    // Each case starts from the same three rows, E, F and G, with its own selection. Example: in
    // "deleting a row above", G is selected at index 2, row 0 is removed, and G is then at index 1
    // of two rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window().ResetRows(kIdDiskList);
        for (const char* row : {"E: A", "F: B", "G: C"}) window().AppendRow(kIdDiskList, row);
        window().SelectRow(kIdDiskList, c.selectBefore);
        c.change(window());
        EXPECT_EQ(window().RowCount(kIdDiskList), c.rowsAfter);
        EXPECT_EQ(window().SelectedRow(kIdDiskList), c.selectedAfter);
        // The window's own record of the selection and the combo box's current index must agree
        // after each change.
        EXPECT_EQ(dialog().diskList->currentIndex(), c.selectedAfter);
    }
}

TEST_F(QtWindowTest, StatusLineShowsTheFirstLineAndKeepsTheWhole) {
    Start();
    const struct {
        std::string text, shown;
    } cases[] = {{"one line", "one line"}, {kMessage50, "Update Failure 50"}, {"a\nb", "a"}, {"", ""}};
    for (const auto& c : cases) {
        window().SetControlText(kIdStatusLine, c.text);
        EXPECT_EQ(dialog().statusLine->text().toStdString(), c.shown);
        EXPECT_EQ(window().ControlText(kIdStatusLine), c.text);
    }
}

TEST_F(QtWindowTest, CallsFromAnotherThreadAreDoneOnTheGuiThread) {
    Start();
    struct Seen {
        std::string sn;
        int rows = 0;
        std::string row;
        // -2 differs from every real row and from -1, so a field that is never set shows up in the
        // failure.
        int selected = -2;
    } seen;
    bool posted = false;
    // Each getter runs after the setters on the same thread and must see their effect. That means
    // two rows, E and Q, with row 0 still selected because appending keeps the selection.
    OnOtherThread([&] {
        window().SetControlText(kIdSnField, "KQM524FROMWORK");
        window().EnableControl(kIdUpdateButton, false);
        window().SetProgress(42);
        window().AppendRow(kIdDiskList, "Q: THREAD");
        seen.sn = window().ControlText(kIdSnField);
        seen.rows = window().RowCount(kIdDiskList);
        seen.row = window().RowText(kIdDiskList, 1);
        seen.selected = window().SelectedRow(kIdDiskList);
        // Post can return before its function runs, so the test waits for `posted` after the other
        // thread has ended.
        window().Post([&posted] { posted = true; });
    });
    EXPECT_TRUE(WaitFor([&] { return posted; }));
    EXPECT_EQ(seen.sn, "KQM524FROMWORK");
    EXPECT_EQ(seen.rows, 2);
    EXPECT_EQ(seen.row, "Q: THREAD");
    EXPECT_EQ(seen.selected, 0);
    EXPECT_EQ(dialog().snField->text(), "KQM524FROMWORK");
    EXPECT_FALSE(dialog().updateButton->isEnabled());
    EXPECT_EQ(dialog().progressBar->value(), 42);
}

TEST_F(QtWindowTest, TimerTicksReachTheApp) {
    // Two top-level folders of one file each; the second file is held back
    // until the bar has shown the first folder done: 50 %.
    std::atomic<bool> release{false};
    // The hook runs inside the request, so sleeping here holds the b.bin request back from the job
    // until `release` is set.
    Start([&release](const tavrix::test::RecordedRequest& r) {
        if (r.url.find("b.bin") == std::string::npos) return;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Builds a listing of one downloadable file whose MD5 is that of its own name. The scripted
    // file body is that same name, so the download checks out.
    auto folder = [](const std::string& file) {
        return R"({"returnCode":"0000","list":[{"directory":"false","filename":")" + file +
               R"(","downloadable":"true","md5":")" + tavrix::test::Md5Hex(file) + R"("}]})";
    };
    // Answers are handed out in order: two listings first, the second naming the folders d1 and
    // d2, then each folder's listing followed by its file.
    http->script = {{kHttpOk, R"({"returnCode":"0000","list":[{"filename":"x"}]})"},
                    {kHttpOk, R"({"returnCode":"0000","list":[{"directory":"true","filename":"d1","downloadable":"true"},)"
                              R"({"directory":"true","filename":"d2","downloadable":"true"}]})"},
                    {kHttpOk, folder("a.bin")}, {kHttpOk, "a.bin"},
                    {kHttpOk, folder("b.bin")}, {kHttpOk, "b.bin"}};
    MessageBoxAnswerer user;
    dialog().updateButton->click();
    // The progress timer runs while the job works, and its ticks move the bar.
    EXPECT_TRUE(WaitFor([&] { return window().TimerActive(kProgressTimerId); }));
    EXPECT_TRUE(WaitFor([&] { return dialog().progressBar->value() == 50; }));
    release = true;
    // Once b.bin is let through, the job must succeed and its worker end; the timer is then
    // stopped and the bar full.
    EXPECT_TRUE(WaitFor([&] { return main->app.LastOutcome() == kOutcomeSuccess && !main->app.WorkerActive(); }));
    EXPECT_FALSE(window().TimerActive(kProgressTimerId));
    EXPECT_EQ(dialog().progressBar->value(), 100);
}

TEST_F(QtWindowTest, MessageBoxesShowCaptionTextIconAndOkOnly) {
    Start();
    // Created before the boxes: ShowMessageBox blocks in the box's own event loop, where the
    // answerer's timer ticks and presses OK.
    MessageBoxAnswerer user;
    const struct {
        MessageBoxKind kind;
        QMessageBox::Icon icon;
    } cases[] = {{MessageBoxKind::kWindow, QMessageBox::NoIcon}, {MessageBoxKind::kApplication, QMessageBox::Warning}};
    for (const auto& c : cases) {
        window().ShowMessageBox(c.kind, kMessage50);  // returns once OK is pressed
        ASSERT_FALSE(user.Seen().empty());
        const test::SeenBox& box = user.Seen().back();
        EXPECT_EQ(box.caption, "Dravolin");
        EXPECT_EQ(box.text, "Update Failure 50\nCannot connect Internet.");
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_EQ(box.parent, &dialog());
    }
    // One box is seen per call, so none was recorded twice.
    EXPECT_EQ(user.Seen().size(), 2u);
}

TEST_F(QtWindowTest, UpdateLocksTheWindowUntilTheJobEnds) {
    Start();
    MessageBoxAnswerer user;
    struct During {
        int jobRunning = -1;
        // The defaults are the opposite of what the test expects, so a callback that never ran
        // fails every check.
        bool updateEnabled = true, snEnabled = true, listEnabled = true;
        bool closed = true, escaped = true, entered = true;
    } during;
    user.whileShown = [&](QMessageBox&) {
        MainDialog& d = dialog();
        during.jobRunning = main->app.Job().Running() ? 1 : 0;
        during.updateEnabled = d.updateButton->isEnabled();
        during.snEnabled = d.snField->isEnabled();
        during.listEnabled = d.diskList->isEnabled();
        // close() reports false when the close is refused; the visibility check also catches a
        // close that hid the window anyway.
        during.closed = d.close() || !d.isVisible();
        QTest::keyClick(&d, Qt::Key_Escape);
        during.escaped = !d.isVisible();
        d.snField->setFocus();
        QTest::keyClick(&d, Qt::Key_Return);
        during.entered = !d.isVisible();
    };

    dialog().updateButton->click();
    // No answers are scripted here. The test expects the job to end in outcome 50, with message 50
    // as its only box.
    EXPECT_TRUE(WaitFor([&] { return main->app.LastOutcome() != kOutcomeNone && !main->app.WorkerActive(); }));
    // Joined before the checks, so the worker thread has ended and nothing changes under them.
    main->app.JoinWorker();

    // While message 50 was open the job was running and nothing let it go.
    ASSERT_EQ(user.Seen().size(), 1u);
    EXPECT_EQ(user.Seen()[0].text.toStdString(), "Update Failure 50\nCannot connect Internet.");
    EXPECT_EQ(during.jobRunning, 1);
    EXPECT_FALSE(during.updateEnabled);
    EXPECT_FALSE(during.snEnabled);
    EXPECT_FALSE(during.listEnabled);
    EXPECT_FALSE(during.closed);
    EXPECT_FALSE(during.escaped);
    EXPECT_FALSE(during.entered);

    // The link was asked for this device, then everything is open again.
    EXPECT_EQ(main->app.LastOutcome(), kOutcome50);
    ASSERT_FALSE(http->requests.empty());
    // The first request must name the device by its serial tail.
    EXPECT_NE(http->requests[0].body.find("ABCD1234"), std::string::npos) << http->requests[0].body;
    EXPECT_TRUE(dialog().updateButton->isEnabled());
    EXPECT_TRUE(dialog().snField->isEnabled());
    EXPECT_TRUE(dialog().diskList->isEnabled());
    // Both the dialog's close control and the app must allow closing again, and close() then
    // succeeds.
    EXPECT_TRUE(dialog().CloseEnabled());
    EXPECT_TRUE(main->app.CanClose());
    EXPECT_TRUE(dialog().close());
    EXPECT_FALSE(dialog().isVisible());
}

TEST_F(QtWindowTest, EnterAndEscapeCloseAnIdleWindow) {
    Start();
    const struct {
        const char* what;
        Qt::Key key;
    } cases[] = {{"Escape", Qt::Key_Escape}, {"Enter in the SN field", Qt::Key_Return}, {"keypad Enter", Qt::Key_Enter}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case hides the window, so it is shown again, with focus in the SN field, before the
        // key is pressed.
        dialog().show();
        dialog().snField->setFocus();
        QTest::keyClick(&dialog(), c.key);
        EXPECT_FALSE(dialog().isVisible());
    }
}

TEST_F(QtWindowTest, LaysOutTheControlsInDialogUnitsOfItsFont) {
    Start();
    MainDialog& d = dialog();
    const QFontInfo font(d.font());
    EXPECT_TRUE(font.family() == "Cambria" || font.family() == "Caladea") << font.family().toStdString();
    EXPECT_EQ(font.pointSize(), 14);
    EXPECT_FALSE(font.bold());

    const DialogBaseUnits base = d.BaseUnits();
    ASSERT_GT(base.charWidth, 0);
    ASSERT_GT(base.charHeight, 0);
    // Sizes are in dialog units: a horizontal unit is a quarter of the average character width,
    // and a vertical one an eighth of its height. Example: a charWidth of 8 turns 100 units into
    // 200 pixels.
    EXPECT_EQ(d.width(), MulDivRound(kClientWidthUnits, base.charWidth, 4));
    EXPECT_EQ(d.height(), MulDivRound(kClientHeightUnits, base.charHeight, 8));

    const QRect client = d.rect();
    const QRect group = d.group->geometry();
    for (QWidget* w : std::initializer_list<QWidget*>{d.group, d.snLabel, d.snField, d.diskLabel, d.diskList,
                                                      d.updateButton, d.statusLine, d.progressBar}) {
        // Every control must lie inside the client area, and the row controls inside the group
        // box.
        EXPECT_TRUE(client.contains(w->geometry())) << w->metaObject()->className();
    }
    for (QWidget* w : std::initializer_list<QWidget*>{d.snLabel, d.snField, d.diskLabel, d.diskList, d.updateButton})
        EXPECT_TRUE(group.contains(w->geometry())) << w->objectName().toStdString();
    // Left to right on one row: SN:, its field, DISK:, the list.
    EXPECT_LT(d.snLabel->geometry().right(), d.snField->geometry().left());
    EXPECT_LT(d.snField->geometry().right(), d.diskLabel->geometry().left());
    EXPECT_LT(d.diskLabel->geometry().right(), d.diskList->geometry().left());
    EXPECT_EQ(d.snField->y(), d.diskList->y());
    // Below the group, top to bottom: status line, progress bar.
    EXPECT_LT(group.bottom(), d.statusLine->geometry().top());
    EXPECT_LT(d.statusLine->geometry().bottom(), d.progressBar->geometry().top());
    // The SN field is 86 units wide: 86 / 4 average characters.
    EXPECT_EQ(d.snField->width(), MulDivRound(36 + 86, base.charWidth, 4) - MulDivRound(36, base.charWidth, 4));
}

}  // namespace
}  // namespace tavrix::qt
