// The update job from the Update click to its end, with a recording window
// and a scripted server, on an emulated device disk E:.
#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "app/job_messages.h"
#include "support/app_fixture.h"
#include "support/fake_http.h"
#include "support/md5_hex.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::FakeExchange;
using test::FakeHttp;
using test::Md5Hex;

// Scripted reply to the job's first request, whose form asks for /allfile/g_code (see the bodies
// checked below): return code "0000" and one downloadable entry, which every test here treats as a
// link that worked.
const std::string kLinkOk = R"({"returnCode":"0000","list":[{"filename":"a.p1","downloadable":"true"}]})";
// A listing with no entries: the job has nothing to fetch and ends in success, which is why the
// serial and wait tests use it to get a quick successful job.
const std::string kEmptyRoot = R"({"returnCode":"0000","list":[]})";

// Builds a listing of one plain, downloadable file carrying the given digest; the job compares
// that digest with the downloaded bytes, so Md5Hex(data) gives a match and 32 zeros (the "data
// failed its check" case) give a mismatch.
std::string RootWithFile(const std::string& name, const std::string& md5) {
    return R"({"returnCode":"0000","list":[{"directory":"false","filename":")" + name +
           R"(","downloadable":"true","md5":")" + md5 + R"("}]})";
}

// The count of 29 keeps the embedded zero byte, which the pointer-only constructor would cut off:
// the literal has 28 characters (11 for "SN:ABCD1234", 2 for the line break, 12 for "Update
// Time:", then "x", "\n" and "\0") plus its terminator, so kLog ends in two zero bytes.
const std::string kLog = std::string("SN:ABCD1234\r\nUpdate Time:x\n\0", 29);

// Each test starts from a fresh fixture whose E: holds the update log and whose window has already
// run its start-up, so the SN field and DISK list are filled before a test clicks.
class UpdateJobTest : public ::testing::Test {
protected:
    // Points at the FakeHttp handed to the fixture: tests fill its script with the server's
    // replies, in order, and read back the requests it recorded; it is replaced whenever SetUp
    // runs again.
    FakeHttp* http = nullptr;
    std::unique_ptr<AppFixture> f;

    // Loop tests call SetUp again by hand to start each case clean; assigning f drops the previous
    // fixture with its disk and window state.
    void SetUp() override {
        auto fake = std::make_unique<FakeHttp>();
        http = fake.get();
        f = std::make_unique<AppFixture>(std::move(fake));
        // The log must be on E: before OnInitDialog, whose disk scan reads the serial from it into
        // the SN field.
        f->e.Put("Resource/snlog.bin", kLog);
        f->app.OnInitDialog();
    }

    // The device disk E: plugged in (again).
    void PlugE() {
        // A successful job ejects E:, so tests that run a second job plug in a fresh volume with
        // the same label and log first.
        f->drives.Plug('E', test::MemoryVolume{.label = std::string("DRAVOLIN")}.File("Resource/snlog.bin", kLog));
    }

    // Presses Update and waits for the whole job, the eject included.
    void Click() {
        // The click alone only starts the worker; JoinWorker waits for it so the checks see the
        // job's end state, eject included. A click refused by its checks starts no worker, and the
        // join then returns at once.
        f->app.OnUpdateClicked();
        f->app.JoinWorker();
    }

    std::vector<test::ShownMessage> Messages() const { return f->window.Messages(); }
    // What the one-line status line shows: the text's first line.
    std::string Status() const {
        const std::string text = f->window.Text(kIdStatusLine);
        // find_first_of gives npos when the text has no line break, and substr(0, npos) then keeps
        // the whole text; a multi-line status such as the success text is cut to "Updated
        // successfully.".
        return text.substr(0, text.find_first_of("\r\n"));
    }

    // The state every job must leave behind, success or failure: all three controls and Close
    // enabled again, the progress timer stopped and the job neither busy nor running.
    void ExpectIdle() {
        for (int id : {kIdUpdateButton, kIdSnField, kIdDiskList}) EXPECT_TRUE(f->window.Enabled(id)) << id;
        EXPECT_TRUE(f->window.CloseEnabled());
        EXPECT_FALSE(f->window.TimerRunning(kProgressTimerId));
        EXPECT_FALSE(f->app.Job().Busy());
        EXPECT_FALSE(f->app.Job().Running());
        EXPECT_TRUE(f->app.CanClose());
    }
};

TEST_F(UpdateJobTest, StartUp) {
    EXPECT_EQ(Status(), "PLEASE MAKE SURE YOUR PC IS ON INTERNET");
    EXPECT_EQ(f->window.Text(kIdSnField), "KQM524ABCD1234");
    EXPECT_EQ(f->window.Rows(kIdDiskList), (std::vector<std::string>{"E: DRAVOLIN"}));
    EXPECT_EQ(f->window.Progress(), 0);
    // OnInitDialog sleeps once for 50 ms, the pause after the disk scan that the terminal front
    // end can skip (see TheWindowsPausesCanBeSkipped).
    EXPECT_EQ(f->system.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50)}));
    ExpectIdle();
}

// The SN field must start with exactly "KQM524" (letter case counts), else message 81; after that
// prefix at least eight more characters are needed, else message 82: "KQM524ABCD123" has seven and
// is refused. Longer serials pass and the job uses their last eight characters, so
// "KQM524XXXXXXABCD1234" still sends "ABCD1234".
TEST_F(UpdateJobTest, SerialChecksBeforeTheJob) {
    struct Case {
        std::string serial;
        std::string message;  // empty: the job starts
    };
    const std::vector<Case> cases = {
        {"", kMessage81},
        {"kqm524ABCD1234", kMessage81},
        {"KQM52", kMessage81},
        {"XQM524ABCD1234", kMessage81},
        {"KQM524ABCD123", kMessage82},
        {"KQM524", kMessage82},
        {"KQM524ABCD1234", ""},
        {"KQM524XXXXXXABCD1234", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // The fixture is not rebuilt between these cases, so recorded requests are cleared and the
        // script refilled each time, and E: is plugged in again after a success.
        http->requests.clear();
        http->script = {{kHttpOk, kLinkOk}, {kHttpOk, kEmptyRoot}};
        // Messages pile up across cases; each case must add exactly one, counted from here.
        const std::size_t before = Messages().size();
        f->window.SetControlText(kIdSnField, c.serial);
        // Preset text shows that a refused click leaves the status line alone while StatusText
        // still records the message.
        f->window.SetControlText(kIdStatusLine, "earlier text");
        Click();
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), before + 1);
        if (!c.message.empty()) {
            EXPECT_EQ(messages.back().text, c.message);
            EXPECT_EQ(messages.back().kind, MessageBoxKind::kWindow);
            EXPECT_EQ(Status(), "earlier text") << "the status line keeps its text";
            EXPECT_EQ(f->app.StatusText(), c.message);
            EXPECT_TRUE(http->requests.empty()) << "no worker";
        } else {
            EXPECT_EQ(messages.back().text, kMessageSuccess);
            EXPECT_EQ(f->app.SerialTail(), "ABCD1234") << "the last eight characters";
            // The first request is a form: dirPath "/allfile/g_code" with each '/' percent-encoded
            // as %2F, followed by the eight-character tail.
            EXPECT_EQ(http->requests.at(0).body, "dirPath=%2Fallfile%2Fg_code&sn=ABCD1234");
            // The ejected disk comes back for the next case.
            if (!f->drives.Volume('E')) PlugE();
        }
        // A job that ran ends with a full bar; a click refused by its checks never moves it from
        // 0.
        EXPECT_EQ(f->window.Progress(), c.message.empty() ? 100 : 0);
        ExpectIdle();
    }
}

TEST_F(UpdateJobTest, NoDiskSelected) {
    // Pulling E: and then scanning again leaves the DISK list empty, so the click fails with
    // message 80 before any worker starts.
    f->drives.Pull('E');  // no disk in the DISK list
    f->app.OnInitDialog();
    Click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, kMessage80);
    EXPECT_EQ(Status(), "PLEASE MAKE SURE YOUR PC IS ON INTERNET");
    EXPECT_EQ(f->app.LastOutcome(), kOutcome80);
    ExpectIdle();
}

// Each case runs on a fresh fixture: script holds the server's replies in order, arrange changes
// the disk just before the click, and sleeps lists the pauses expected during the job. An empty
// message means no box appears and StatusText carries message 03 instead.
TEST_F(UpdateJobTest, FailuresOfTheJob) {
    const std::string data = "device bytes";
    struct Case {
        const char* name;
        std::vector<FakeExchange> script;
        std::function<void(AppFixture&)> arrange;
        std::string message;
        MessageBoxKind kind;
        std::string status;
        int outcome;
        std::vector<std::chrono::milliseconds> sleeps;
    };
    // The unreachable case scripts three failing exchanges (two failures, then a time-out); only
    // the two cases where the disk refuses a file expect the one-second pause.
    const std::vector<Case> cases = {
        {.name = "server unreachable", .script = {{kHttpFailed, ""}, {kHttpFailed, ""}, {kHttpTimeout, ""}},
         .message = kMessage50, .kind = MessageBoxKind::kWindow, .status = "Linking the server, please wait...",
         .outcome = kOutcome50},
        {.name = "device update log not written", .script = {{kHttpOk, kLinkOk}},
         .arrange = [](AppFixture& a) {
             // Replacing the Resource folder with a plain file of that name leaves the job no
             // place to write Resource/snlog.bin, and it fails with outcome 03 and no message box.
             a.e.Remove("Resource");
             a.e.Put("Resource", "a file in the way");
         },
         .kind = MessageBoxKind::kWindow, .status = "Update Failure 03", .outcome = kOutcome03},
        {.name = "listing refused", .script = {{kHttpOk, kLinkOk}, {kHttpOk, R"({"returnCode":"0001"})"}},
         .message = kMessage04, .kind = MessageBoxKind::kWindow, .status = "Updating, please wait...",
         .outcome = kOutcome04},
        {.name = "disk refused a file, disk present",
         .script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}},
         .arrange = [](AppFixture& a) { a.e.Folder("a.bin"); }, .message = kMessage05,
         .kind = MessageBoxKind::kApplication, .status = "OPEN FILE FAILED ", .outcome = kOutcome05,
         .sleeps = {std::chrono::milliseconds(1000)}},
        {.name = "disk refused a file, disk gone",
         .script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}},
         .arrange = [](AppFixture& a) {
             // A folder named a.bin on the disk makes writing the downloaded file a.bin fail.
             a.e.Folder("a.bin");
             // With the device marked absent, the same refused write reports message 06 instead of
             // 05.
             a.app.Disks().SetDevicePresent(false);
         },
         .message = kMessage06, .kind = MessageBoxKind::kApplication, .status = "OPEN FILE FAILED ",
         .outcome = kOutcome06, .sleeps = {std::chrono::milliseconds(1000)}},
        {.name = "data failed its check",
         .script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", std::string(32, '0'))}, {kHttpOk, data}},
         .message = kMessage07, .kind = MessageBoxKind::kApplication, .status = "Updating, please wait...",
         .outcome = kOutcome07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // assign replaces the whole script, so no reply is left over from the start-up.
        http->script.assign(c.script.begin(), c.script.end());
        if (c.arrange) c.arrange(*f);
        // Cleared after SetUp so its 50 ms start-up pause is not counted among the job's pauses.
        f->system.sleeps.clear();
        Click();
        const auto messages = Messages();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty()) << "no message box";
            EXPECT_EQ(f->app.StatusText(), kMessage03);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].kind, c.kind);
            EXPECT_EQ(f->app.StatusText(), c.message);
        }
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(f->app.LastOutcome(), c.outcome);
        EXPECT_EQ(f->system.sleeps, c.sleeps);
        // Whatever the failure, the disk stays plugged in; only a success ejects.
        EXPECT_TRUE(f->drives.Volume('E')) << "no eject after a failure";
        ExpectIdle();
    }
}

TEST_F(UpdateJobTest, SuccessLabelsAndEjectsTheSelectedDisk) {
    const std::string data = "device bytes";
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}};
    std::vector<std::string> duringMessage;
    // Counts the events recorded before the click, so duringMessage keeps just the job's own
    // events up to the success box.
    const std::size_t before = f->window.Events().size();
    // Runs while the success box is shown, before the worker ends: the window must still refuse to
    // close and keep Update and Close disabled.
    f->window.whileMessageShown = [this, &duringMessage, before] {
        const auto events = f->window.Events();
        duringMessage.assign(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
        EXPECT_FALSE(f->app.CanClose()) << "the window cannot close while the job runs";
        EXPECT_FALSE(f->window.Enabled(kIdUpdateButton));
        EXPECT_FALSE(f->window.CloseEnabled());
    };
    Click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, kMessageSuccess);
    EXPECT_EQ(Status(), "Updated successfully.") << "its first line";
    EXPECT_EQ(f->window.Progress(), 100);
    EXPECT_EQ(f->app.Progress().Percent(), 100);
    EXPECT_FALSE(f->drives.Volume('E')) << "ejected";
    const std::optional<test::MemoryVolume> device = f->drives.Ejected('E');
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Files().at("a.bin"), data);
    // The label is written as "Dravolin" padded with spaces to eleven characters, the length of a
    // FAT volume label.
    EXPECT_EQ(device->label, "Dravolin   ");
    // The update log is rewritten, and it still starts with the job's serial.
    EXPECT_EQ(device->Files().at("Resource/snlog.bin").substr(0, 11), "SN:ABCD1234");
    const std::vector<std::string> calls = f->drives.Calls();
    EXPECT_NE(std::ranges::find(calls, "removable [KQM524ABCD1234]"), calls.end())
        << "the user is told the device of the job's serial may be unplugged";
    // The last pause, 200 ms, is the one kept before the success message.
    EXPECT_EQ(f->system.sleeps.back(), std::chrono::milliseconds(200));
    // Controls are disabled and Close grayed before progress timer 1 starts, and that timer is
    // stopped before the success message is shown.
    const std::vector<std::string> order = {
        "disable 1005", "disable 1001", "disable 1000", "gray close", "start timer 1", "stop timer 1",
        "message Updated successfully."};
    EXPECT_EQ(duringMessage, order);
    ExpectIdle();

    // A second job starts its bar from 0.
    PlugE();
    // A second job that fails at its listing: its bar must read 0, not the 100 left by the first
    // job, and the shown-percent floor is reset as well.
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, R"({"returnCode":"0001"})"}};
    f->window.whileMessageShown = nullptr;
    Click();
    EXPECT_EQ(f->window.Progress(), 0);
    EXPECT_EQ(f->app.Progress().LastShownPercent(), 0);
}

// The serial is the disk's bytes: sent and written back as they were read,
// whatever they are.
TEST_F(UpdateJobTest, SerialBytesGoOutAndBackAsTheyWere) {
    // An eight-byte tail whose first two bytes lie beyond ASCII.
    const std::string tail = "\xE9\xE8" "ABCDEF";
    f->drives.Pull('E');
    // This log holds just "SN:" and the tail, with no line break or zero byte after it; the scan
    // still reads the eight bytes after "SN:".
    f->drives.Plug('E', test::MemoryVolume{.label = std::string("DRAVOLIN")}.File("Resource/snlog.bin", "SN:" + tail));
    f->app.OnInitDialog();
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, kEmptyRoot}};
    Click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, kMessageSuccess);
    EXPECT_EQ(f->app.SerialTail(), tail);
    ASSERT_EQ(http->requests.size(), 2u);
    // A form carries the serial's bytes as they are.
    EXPECT_EQ(http->requests[0].body, "dirPath=%2Fallfile%2Fg_code&sn=" + tail);
    // The second request lists the root folder /allfile, with the same unencoded serial bytes.
    EXPECT_EQ(http->requests[1].body, "dirPath=%2Fallfile&sn=" + tail);
    const std::optional<test::MemoryVolume> device = f->drives.Ejected('E');
    ASSERT_TRUE(device);
    // The rewritten log puts the same bytes back after "SN:", followed by a CR LF line break.
    EXPECT_EQ(device->Files().at("Resource/snlog.bin").substr(0, 13), "SN:" + tail + "\r\n");
}

// One job per disk: a job whose volume another job holds (the window and
// the terminal program, or the terminal program twice) writes nothing at
// all, not even the label, and says why; once the other lets go, the next
// click updates.
TEST_F(UpdateJobTest, ASecondJobOnTheSameDiskWritesNothing) {
    const std::string data = "device bytes";
    const auto filesBefore = f->e.Files();
    // A pinned port stands in for the other job; once it has taken the volume lock, the click's
    // own attempt to lock the volume fails.
    std::unique_ptr<DiskPort> otherJob = f->memoryDisk.PinVolume('E');
    ASSERT_EQ(otherJob->LockVolume(), VolumeLock::kTaken);
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}};

    Click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, kMessage08);
    EXPECT_EQ(Messages()[0].kind, MessageBoxKind::kWindow);
    EXPECT_EQ(Status(), "Update Failure 08");
    EXPECT_EQ(f->app.LastOutcome(), kOutcome08);
    // The lock is taken before the link, so a refused job sends no request at all.
    EXPECT_TRUE(http->requests.empty()) << "not even the server is asked";
    EXPECT_EQ(f->e.Files(), filesBefore) << "nothing written";
    ASSERT_TRUE(f->drives.Volume('E')) << "not ejected";
    EXPECT_EQ(f->drives.Volume('E')->label, "DRAVOLIN") << "not labelled";
    ExpectIdle();

    // Dropping the other job's port lets go of the volume, and the same click now succeeds.
    otherJob.reset();
    Click();
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1].text, kMessageSuccess);
    const std::optional<test::MemoryVolume> device = f->drives.Ejected('E');
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Files().at("a.bin"), data);
}

// The terminal front end has no list to settle and no bar to show full: it
// skips the pause the window keeps after the disk scan and the one before
// the success message, and only those.
TEST_F(UpdateJobTest, TheWindowsPausesCanBeSkipped) {
    using std::chrono::milliseconds;
    const std::string data = "device bytes";
    // Each pass starts a fresh fixture; SkipWindowPauses comes before OnInitDialog so the scan's
    // 50 ms pause is skipped too, and sleeps are cleared because SetUp's own start-up already
    // slept once.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "kept");
        SetUp();
        http->script = {{kHttpOk, kLinkOk}, {kHttpOk, RootWithFile("a.bin", Md5Hex(data))}, {kHttpOk, data}};
        if (skip) f->app.SkipWindowPauses();
        f->system.sleeps.clear();
        f->app.OnInitDialog();
        Click();
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].text, kMessageSuccess);
        const std::vector<milliseconds> windows = {milliseconds(50), milliseconds(200)};
        EXPECT_EQ(f->system.sleeps, skip ? std::vector<milliseconds>() : windows);
        ExpectIdle();
    }
}

// A front end waits for the worker's end instead of polling for it.
TEST_F(UpdateJobTest, TheWorkersEndCanBeAwaited) {
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, kEmptyRoot}};
    std::promise<void> shown;
    std::promise<void> answered;
    std::shared_future<void> answer = answered.get_future().share();
    f->window.whileMessageShown = [&shown, answer] {
        shown.set_value();
        answer.wait();
    };
    // With no worker started, a zero wait reports the end at once.
    EXPECT_TRUE(f->app.WaitForWorker(std::chrono::milliseconds(0))) << "no worker yet";
    f->app.OnUpdateClicked();
    shown.get_future().wait();
    // The worker is blocked inside the message box, so a 20 ms wait times out and returns false.
    EXPECT_FALSE(f->app.WaitForWorker(std::chrono::milliseconds(20))) << "the message box is still up";
    answered.set_value();
    // Thirty seconds only bounds the wait; it returns as soon as the answered box lets the worker
    // end.
    EXPECT_TRUE(f->app.WaitForWorker(std::chrono::seconds(30)));
    EXPECT_FALSE(f->app.WorkerActive());
    f->app.JoinWorker();
    EXPECT_EQ(f->app.LastOutcome(), 0);
}

TEST_F(UpdateJobTest, NoSelectedRowMeansNoEject) {
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, kEmptyRoot}};
    // Row -1 clears the selection while the success box is up, so at the eject step no disk is
    // chosen and E: stays plugged in.
    f->window.whileMessageShown = [this] { f->window.SelectRow(kIdDiskList, -1); };
    Click();
    EXPECT_EQ(f->app.LastOutcome(), kOutcomeSuccess);
    EXPECT_TRUE(f->drives.Volume('E'));
}

TEST_F(UpdateJobTest, ClickWhileAJobRunsIsRefused) {
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, kEmptyRoot}};
    // A second click while the first job's box is up must send no request and show no message of
    // its own.
    f->window.whileMessageShown = [this] {
        const std::size_t requests = http->requests.size();
        f->app.OnUpdateClicked();  // a second click from the window
        EXPECT_EQ(http->requests.size(), requests);
    };
    Click();
    EXPECT_EQ(Messages().size(), 1u);
}

// From the click to the end of the job, neither a disk pulled out nor one
// plugged in changes the DISK list: not while the worker's message box is
// open, nor while the message box of the click's own checks is.
TEST_F(UpdateJobTest, DeviceNoticesAreHeldOffDuringTheJob) {
    struct Case {
        const char* name;
        std::string serial;
        std::string message;
    };
    const std::vector<Case> cases = {
        {.name = "the job's message box", .serial = "KQM524ABCD1234", .message = kMessage04},
        {.name = "a check's message box", .serial = "KQM52", .message = kMessage81},
    };
    // F: arrives after the start-up scan, so it is in no row; only an arrival notice could add it.
    f->drives.Plug('F', test::MemoryVolume{}.File("Resource/snlog.bin", "SN:FFFF0001"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http->script = {{kHttpOk, kLinkOk}, {kHttpOk, R"({"returnCode":"0001"})"}};
        f->window.SetControlText(kIdSnField, c.serial);
        f->window.whileMessageShown = [this] {
            // The unit mask has one bit per drive letter: 'E' - 'A' is 4, so E: is 1u << 4 = 16;
            // F: is bit 5, 32.
            f->app.OnDeviceChange(kDeviceRemoveComplete, {kDeviceTypeVolume, 1u << ('E' - 'A'), 0});
            f->app.OnDeviceChange(kDeviceArrival, {kDeviceTypeVolume, 1u << ('F' - 'A'), 0});
        };
        Click();
        EXPECT_EQ(Messages().back().text, c.message);
        EXPECT_EQ(f->window.Rows(kIdDiskList), (std::vector<std::string>{"E: DRAVOLIN"}));
        EXPECT_EQ(f->app.Disks().Count(), 1);
    }
}

// The percent is the share of top-level folders done plus the current folder's share of files,
// scaled to one folder: 4 folders, 1 done, 5 of 10 files gives 25 + 12.5 = 37.5, truncated to 37.
// A zero in either total gives 0, and the bar never drops below what it last showed.
TEST(ProgressTimer, PercentOfTheTopTwoLevels) {
    constexpr int kUnchanged = -1;  // the bar is not moved
    struct Case {
        int dirTotal, dirsDone, fileTotal, filesDone, lastShown, active;
        int shown;
    };
    // The last three cases multiply counts past the int range (46,341 squared is above 2^31 - 1),
    // yet each expects the exact truncated percent.
    const Case cases[] = {
        // 25 + 12.5, truncated
        {.dirTotal = 4, .dirsDone = 1, .fileTotal = 10, .filesDone = 5, .lastShown = 0, .active = 1, .shown = 37},
        // never back below what was shown
        {.dirTotal = 4, .dirsDone = 1, .fileTotal = 10, .filesDone = 5, .lastShown = 50, .active = 1, .shown = 50},
        // no top list yet: 0, held at the last shown
        {.dirTotal = 0, .dirsDone = 0, .fileTotal = 10, .filesDone = 5, .lastShown = 20, .active = 1, .shown = 20},
        {.dirTotal = 4, .dirsDone = 1, .fileTotal = 0, .filesDone = 0, .lastShown = 0, .active = 1, .shown = 0},
        // 66.67 + 28.57
        {.dirTotal = 3, .dirsDone = 2, .fileTotal = 7, .filesDone = 6, .lastShown = 0, .active = 1, .shown = 95},
        {.dirTotal = 4, .dirsDone = 1, .fileTotal = 10, .filesDone = 5, .lastShown = 0, .active = 0,
         .shown = kUnchanged},  // nothing handled yet: no change
        // Listings of 46,341 entries and more: their product leaves the int range.
        {.dirTotal = 50'000, .dirsDone = 25'000, .fileTotal = 50'000, .filesDone = 25'000, .lastShown = 0,
         .active = 1, .shown = 50},  // 50 + 0.001
        {.dirTotal = 65'536, .dirsDone = 32'768, .fileTotal = 65'536, .filesDone = 65'535, .lastShown = 0,
         .active = 1, .shown = 50},  // a product of 2^32, once read as 0
        {.dirTotal = 46'341, .dirsDone = 46'340, .fileTotal = 46'341, .filesDone = 46'340, .lastShown = 0,
         .active = 1, .shown = 99},  // 99.998 + 0.002
    };
    for (const Case& c : cases) {
        test::RecordingWindow window;
        ProgressBar bar(window);
        // What was shown before: the floor.
        bar.Tick({.active = 1, .dirTotal = 100, .dirsDone = c.lastShown, .fileTotal = 1, .filesDone = 0});
        // -1 marks an unmoved bar, so a tick that changes nothing reads as kUnchanged.
        window.SetProgress(-1);
        bar.Tick({.active = c.active, .dirTotal = c.dirTotal, .dirsDone = c.dirsDone, .fileTotal = c.fileTotal,
                  .filesDone = c.filesDone});
        EXPECT_EQ(window.Progress(), c.shown);
        if (c.shown != kUnchanged) {
            EXPECT_EQ(bar.Percent(), c.shown);
            EXPECT_EQ(bar.LastShownPercent(), c.shown);
        }
    }
}

// Of the window's timers only the progress timer moves the bar, and only
// once a file has been handled.
TEST_F(UpdateJobTest, OnlyTheProgressTimerMovesTheBar) {
    f->window.SetProgress(-1);
    // Before any job nothing has been handled, so even the progress timer leaves the bar alone.
    f->app.OnTimer(kProgressTimerId);
    EXPECT_EQ(f->window.Progress(), -1) << "nothing handled yet";

    // Two top-level folders of one file each: the walk ends in the second.
    const std::string folders = R"({"returnCode":"0000","list":[{"directory":"true","filename":"d1",)"
                                R"("downloadable":"true"},{"directory":"true","filename":"d2","downloadable":"true"}]})";
    http->script = {{kHttpOk, kLinkOk}, {kHttpOk, folders}, {kHttpOk, RootWithFile("a.bin", Md5Hex("a"))}, {kHttpOk, "a"},
                    {kHttpOk, RootWithFile("b.bin", Md5Hex("b"))}, {kHttpOk, "b"}};
    Click();
    ASSERT_EQ(f->app.LastOutcome(), kOutcomeSuccess);
    f->window.SetProgress(-1);
    // Any other timer id is ignored, whatever the job's counts are.
    f->app.OnTimer(7);
    EXPECT_EQ(f->window.Progress(), -1);
    f->app.OnTimer(kProgressTimerId);
    // One of two top-level folders is done and none of the second's files counted yet: 1/2 of 100
    // plus 0 gives 50.
    EXPECT_EQ(f->window.Progress(), 50) << "one of two top-level folders done, none of the second's files";
}

}  // namespace
}  // namespace tavrix
