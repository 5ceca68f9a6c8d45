// Hundreds of update jobs in one process, as a window left open all day runs
// them: the app's core without a toolkit, the real HTTP client and disk, the
// reference server in-process injecting a random fault into about half the
// jobs. After every job the app is idle again (not busy, no job running, no
// worker); over the run the process's descriptors, threads and memory do not
// grow; at the end a clean job leaves the disk exactly as the server lists it.
// TAVRIX_SOAK_JOBS sets the number of jobs (CI runs a few dozen;
// scripts/reliability.sh full runs 300), TAVRIX_SOAK_SEED the faults drawn.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/main_window.h"
#include "net/connection_pool.h"
#include "shared/http_client.h"
#include "server/update_server.h"
#include "support/fake_system.h"
#include "support/md5_hex.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::TempDrives;
using test::TempFolder;
using test::WriteHostFile;

// A window that keeps only what it shows now: a recording one would grow
// with every job and hide what the app itself keeps.
class QuietWindow final : public WindowPort {
public:
    void EnableControl(int, bool) override {}
    void EnableClose(bool) override {}
    void SetProgress(int) override {}
    void StartTimer(int, std::chrono::milliseconds) override {}
    void StopTimer(int) override {}
    void SetControlText(int id, std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_[id] = std::string(text);
    }
    std::string ControlText(int id) override {
        std::lock_guard lock(mutex_);
        return texts_[id];
    }
    void ShowMessageBox(MessageBoxKind, std::string_view) override {
        std::lock_guard lock(mutex_);
        ++messages_;
    }
    void ResetRows(int) override {
        std::lock_guard lock(mutex_);
        rows_.clear();
        selected_ = -1;
    }
    void AppendRow(int, std::string_view text) override {
        std::lock_guard lock(mutex_);
        rows_.emplace_back(text);
    }
    void DeleteRow(int, int index) override {
        std::lock_guard lock(mutex_);
        if (index >= 0 && index < static_cast<int>(rows_.size())) rows_.erase(rows_.begin() + index);
    }
    int RowCount(int) override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(rows_.size());
    }
    std::string RowText(int, int index) override {
        std::lock_guard lock(mutex_);
        return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(index)] : "";
    }
    int SelectedRow(int) override {
        std::lock_guard lock(mutex_);
        return selected_;
    }
    void SelectRow(int, int index) override {
        std::lock_guard lock(mutex_);
        selected_ = index;
    }
    int Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::map<int, std::string> texts_;
    std::vector<std::string> rows_;
    int selected_ = -1;
    int messages_ = 0;
};

// What the process holds: open descriptors, threads, resident memory.
struct Held {
    int descriptors = 0;
    int threads = 0;
    long residentKiB = 0;
};

Held HeldNow() {
    Held held;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr) ++held.descriptors;
        ::closedir(fds);
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) held.threads = std::atoi(line.c_str() + 8);
        if (line.starts_with("VmRSS:")) held.residentKiB = std::atol(line.c_str() + 6);
    }
    return held;
}

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // freed memory is held back on purpose
#else
constexpr bool kSanitized = false;
#endif

TEST(Soak, ManyJobsInOneProcessLeaveNothingBehind) {
    const int jobs = FromEnvironment("TAVRIX_SOAK_JOBS", 25);
    const unsigned seed = static_cast<unsigned>(FromEnvironment("TAVRIX_SOAK_SEED", 12345));

    // The served tree: listings at three depths, both download forms (the
    // form for /g_code), files from empty to over a MiB (hashed and started
    // on their way to the disk on threads of their own).
    TempFolder serverRoot;
    const fs::path tree = serverRoot.path() / "_default";
    std::map<std::string, std::string> served = {
        {"V_HARDWORE.p1", "version 2\n"},
        {"Resource/fonts/a.fnt", std::string(1200 * 1024, 'f')},
        {"Resource/empty.bin", ""},
        {"g_code/main.bin", std::string(64 * 1024, 'c')},
        {"g_disp/screen.bin", std::string(20 * 1024, 'd')},
        {"docs/readme.txt", "read me\n"},
    };
    for (const auto& [path, content] : served) WriteHostFile(tree / path, content);
    std::ostringstream serverLog;
    server::UpdateServer server(server::ServerOptions{.root = serverRoot.path(),
                                                      .bind = "127.0.0.1",
                                                      .port = 0,
                                                      .stall = std::chrono::seconds(1),
                                                      .log = &serverLog});
    ASSERT_TRUE(server.Start());

    TempDrives drives;
    const fs::path device = drives.Base() / "device-E";
    WriteHostFile(device / "Resource" / "snlog.bin",
                  std::string("SN:ABCD1234\r\nUpdate Time:2026-01-01 00:00:00\n") + '\0');
    WriteHostFile(drives.TableFolder() / "e:.size", "7900000000\n");
    drives.Link('E', device);

    QuietWindow window;
    test::FakeSystem system;
    TavrixUpdataApp app(
        std::make_unique<CHttpClient>("soak", HttpTimeouts{std::chrono::milliseconds(2000),
                                                           std::chrono::milliseconds(300)}),
        AppPorts{window, drives.disk, drives.table, system},
        ServerEndpoints::ForServer("http://127.0.0.1:" + std::to_string(server.Port())));
    app.OnInitDialog();
    ASSERT_EQ(app.SerialTail(), "ABCD1234");

    struct Drawn {
        server::FaultKind kind;
        server::FaultMode mode;
    };
    const std::vector<Drawn> faults = {
        {server::FaultKind::kListing, server::FaultMode::kReset},
        {server::FaultKind::kListing, server::FaultMode::kStall},
        {server::FaultKind::kListing, server::FaultMode::kTruncate},
        {server::FaultKind::kListing, server::FaultMode::kNonJson},
        {server::FaultKind::kListing, server::FaultMode::kRefuse},
        {server::FaultKind::kDownload, server::FaultMode::kReset},
        {server::FaultKind::kDownload, server::FaultMode::kStall},
        {server::FaultKind::kDownload, server::FaultMode::kTruncate},
        {server::FaultKind::kDownload, server::FaultMode::kWrongBytes},
    };
    std::mt19937 random(seed);
    std::map<int, int> outcomes;  // outcome -> jobs
    const auto runJob = [&](int job) {
        // A successful job ejects the disk: the user plugs it in again.
        if (!fs::exists(drives.TableFolder() / "e:")) drives.Link('E', device);
        // Some files lost or damaged since the last job, so that there is
        // something to download.
        for (const auto& [path, content] : served) {
            if (content.empty() || random() % 3 != 0) continue;
            const bool code = path.starts_with("g_code/") || path.starts_with("g_disp/");
            const fs::path onDisk = device / (code ? fs::path("Function/code") / fs::path(path).filename() : fs::path(path));
            if (random() % 2 == 0) {
                fs::remove(onDisk);
            } else if (fs::exists(onDisk)) {
                WriteHostFile(onDisk, "damaged");
                fs::remove(device / "md5" / (fs::path(path).filename().string() + ".md5"));
            }
        }
        server.ClearFaults();
        if (random() % 2 == 0) {
            const Drawn& f = faults[random() % faults.size()];
            // A download is tried three times: up to three faults in a row.
            server.AddFault({f.kind, f.mode, 1 + static_cast<int>(random() % 3)});
        }
        app.OnUpdateClicked();
        while (app.WorkerActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app.JoinWorker();
        ++outcomes[app.LastOutcome()];
        EXPECT_FALSE(app.Job().Busy()) << "job " << job;
        EXPECT_FALSE(app.Job().Running()) << "job " << job;
        EXPECT_EQ(window.ControlText(kIdSnField), "KQM524ABCD1234") << "job " << job;
    };

    // Warm-up: connections, caches and the allocator settle first.
    const int warmUp = std::min(5, jobs);
    for (int job = 0; job < warmUp; ++job) runJob(job);
    const Held before = HeldNow();
    for (int job = warmUp; job < jobs; ++job) runJob(job);
    const Held after = HeldNow();

    // One clean job: the disk is the server's tree.
    if (!fs::exists(drives.TableFolder() / "e:")) drives.Link('E', device);
    server.ClearFaults();
    app.OnUpdateClicked();
    while (app.WorkerActive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.JoinWorker();
    EXPECT_EQ(app.LastOutcome(), kOutcomeSuccess);
    for (const auto& [path, content] : served) {
        // The two code folders go to Function/code on the device.
        const bool code = path.starts_with("g_code/") || path.starts_with("g_disp/");
        const fs::path name = code ? fs::path("Function/code") / fs::path(path).filename() : fs::path(path);
        std::ifstream in(device / name, std::ios::binary);
        const std::string onDisk{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(onDisk, content) << path;
        if (content.empty()) continue;  // an empty file gets no checksum file
        std::ifstream sum(device / "md5" / (fs::path(path).filename().string() + ".md5"), std::ios::binary);
        const std::string md5{std::istreambuf_iterator<char>(sum), {}};
        EXPECT_NE(md5.find(test::Md5Hex(content)), std::string::npos) << path << " checksum " << md5;
    }

    std::printf("soak: %d jobs (seed %u), outcomes:", jobs, seed);
    for (const auto& [outcome, count] : outcomes) std::printf(" %d x%d", outcome, count);
    std::printf("; descriptors %d -> %d, threads %d -> %d, resident %ld -> %ld KiB\n", before.descriptors,
                after.descriptors, before.threads, after.threads, before.residentKiB, after.residentKiB);
    RecordProperty("jobs", jobs);
    RecordProperty("resident_growth_kib", static_cast<int>(after.residentKiB - before.residentKiB));
    EXPECT_GT(outcomes[kOutcomeSuccess], 0) << "no job succeeded: the soak tried nothing";
    // Each connection of the pool stays open between jobs for the next (its
    // client's socket and the in-process server's): how many are open when
    // counted moves with the jobs' timing, by up to two per connection
    // beyond the first. A leak of one a job still shows.
    EXPECT_LE(after.descriptors, before.descriptors + 2 + 2 * (ConnectionPool::kDefaultConnections - 1));
    EXPECT_LE(after.threads, before.threads + 1);
    if (!kSanitized) {
        EXPECT_LE(after.residentKiB, before.residentKiB + 8 * 1024) << "resident memory grew";
    }
}

}  // namespace
}  // namespace tavrix
