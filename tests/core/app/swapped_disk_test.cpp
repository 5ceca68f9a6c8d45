// A device pulled out during a job, and its letter taken by another volume
// (another device plugged in, as the Linux letter table makes likely):
// nothing of the job lands on the other volume, and it is not ejected.
#include <gtest/gtest.h>

#include <future>

#include "app/job_messages.h"
#include "support/app_fixture.h"
#include "support/fake_http.h"
#include "support/intercepting_http.h"
#include "support/md5_hex.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::FakeExchange;
using test::FakeHttp;
using test::InterceptingHttp;
using test::Md5Hex;
using test::RecordedRequest;

const std::string kLog = std::string("SN:ABCD1234\r\nUpdate Time:2024-01-01 00:00:00\n", 45) + '\0';
const std::string kOtherLog = std::string("SN:BBBB0002\r\nUpdate Time:2023-01-01 00:00:00\n", 45) + '\0';

std::string Entry(const std::string& name, const std::string& data) {
    return R"({"directory":"false","filename":")" + name + R"(","downloadable":"true","md5":")" + Md5Hex(data) +
           R"("})";
}

class SwappedDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto fake = std::make_unique<FakeHttp>();
        http = fake.get();
        auto hooked = std::make_unique<InterceptingHttp>(
            std::move(fake), [this](const RecordedRequest& r) -> std::optional<FakeExchange> {
                if (onRequest) onRequest(r);
                return std::nullopt;
            });
        f = std::make_unique<AppFixture>(std::move(hooked));
        f->e.Put("Resource/snlog.bin", kLog);
        // Another device with files of the same names.
        other = test::MemoryVolume{}
                    .File("Resource/snlog.bin", kOtherLog)
                    .File("a.bin", "the other device's a.bin")
                    .File("md5/a.bin.md5", "the other device's digest");
        pulled.reset();
        f->app.OnInitDialog();
        http->script = {{kHttpOk, R"({"returnCode":"0000","list":[{"filename":"x"}]})"},
                        {kHttpOk, R"({"returnCode":"0000","list":[)" + Entry("a.bin", "a") + "," +
                                      Entry("b.bin", "b") + "]}"},
                        {kHttpOk, "a"},
                        {kHttpOk, "b"}};
    }

    // The device leaves (with what the job had written on it by then).
    void PullOut() { pulled = f->drives.Pull('E'); }
    void SwapInTheOther() {
        PullOut();
        f->drives.Plug('E', other);
    }
    // The device's files: as pulled out, or still plugged in, or ejected.
    std::map<std::string, std::string> DeviceFiles() const {
        if (pulled) return pulled->Files();
        if (const auto ejected = f->drives.Ejected('E')) return ejected->Files();
        return f->e.Files();
    }

    FakeHttp* http = nullptr;
    std::function<void(const RecordedRequest&)> onRequest;
    std::unique_ptr<AppFixture> f;
    test::MemoryVolume other;
    std::optional<test::MemoryVolume> pulled;  // set on the worker, read after it ended
};

TEST_F(SwappedDiskTest, NothingReachesTheVolumeThatTookTheLetter) {
    enum class When { kLinking, kSecondDownload, kSuccessMessage };
    struct Case {
        const char* name;
        When when;
        bool swap;  // false: pulled out only
        int outcome;
        // Of a.bin and b.bin, in that order. Files take their names in a batch,
        // once their folder is done: a device gone before has none of them.
        int filesOnTheDevice;
    };
    const std::vector<Case> cases = {
        {.name = "swapped while linking the server", .when = When::kLinking, .swap = true, .outcome = kOutcome03},
        {.name = "swapped between two files", .when = When::kSecondDownload, .swap = true, .outcome = kOutcome05,
         .filesOnTheDevice = 0},
        {.name = "pulled out between two files", .when = When::kSecondDownload, .swap = false,
         .outcome = kOutcome05, .filesOnTheDevice = 0},
        {.name = "swapped while the success message is open", .when = When::kSuccessMessage, .swap = true,
         .outcome = kOutcomeSuccess, .filesOnTheDevice = 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto act = [this, &c] { c.swap ? SwapInTheOther() : PullOut(); };
        onRequest = [&c, act](const RecordedRequest& r) {
            const bool linking = r.body.find("g_code") != std::string::npos;
            const bool second = r.url.find("b.bin") != std::string::npos;
            if ((c.when == When::kLinking && linking) || (c.when == When::kSecondDownload && second)) act();
        };
        if (c.when == When::kSuccessMessage) f->window.whileMessageShown = act;

        f->app.OnUpdateClicked();
        f->app.JoinWorker();
        EXPECT_EQ(f->app.LastOutcome(), c.outcome);
        if (c.swap) {
            const std::optional<test::MemoryVolume> onE = f->drives.Volume('E');
            ASSERT_TRUE(onE) << "the other volume is not ejected";
            EXPECT_EQ(onE->Files(), other.Files()) << "the other volume is untouched";
        }
        const std::map<std::string, std::string> device = DeviceFiles();
        EXPECT_EQ(device.contains("a.bin"), c.filesOnTheDevice >= 1);
        EXPECT_EQ(device.contains("b.bin"), c.filesOnTheDevice >= 2);
    }
}

// The job's disk and serial are those of the click: a choice of another disk
// that reaches the window behind the click is undone.
TEST_F(SwappedDiskTest, AChoiceOfDiskBehindTheClickIsUndone) {
    f->drives.Plug('F', test::MemoryVolume{}.File("Resource/snlog.bin", kOtherLog));
    f->app.OnInitDialog();
    ASSERT_EQ(f->window.Rows(kIdDiskList).size(), 2u);
    ASSERT_EQ(f->window.Selection(kIdDiskList), 0);

    std::promise<void> chosen;
    std::shared_future<void> waitForChoice = chosen.get_future().share();
    onRequest = [waitForChoice](const RecordedRequest&) { waitForChoice.wait(); };
    f->app.OnUpdateClicked();  // the worker now waits in its first request
    f->window.SelectRow(kIdDiskList, 1);
    f->app.OnDiskSelChange();
    EXPECT_EQ(f->app.DriveText(), "E:");
    EXPECT_EQ(f->app.SerialTail(), "ABCD1234");
    EXPECT_EQ(f->window.Selection(kIdDiskList), 0) << "the list shows the job's disk again";
    EXPECT_EQ(f->window.Text(kIdSnField), "KQM524ABCD1234");
    chosen.set_value();
    f->app.JoinWorker();

    EXPECT_EQ(f->app.LastOutcome(), kOutcomeSuccess);
    EXPECT_EQ(DeviceFiles().at("b.bin"), "b");
    EXPECT_EQ(f->drives.Volume('F')->Files(), (std::map<std::string, std::string>{{"Resource/snlog.bin", kOtherLog}}))
        << "nothing written to F:";
}

}  // namespace
}  // namespace tavrix
