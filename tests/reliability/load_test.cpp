// Many devices updating at once against one reference server: 200 device
// threads released together, each running the whole update job as the tool
// does (the link check, the device update log, the tree walk with its
// listings, the form downloads of /g_code and the address downloads of every
// other file, the eject) through the app's core and the real HTTP client,
// onto an emulated device disk of its own. The server is the
// tavrix-update-server program, so that its memory is its own. One device
// updates alone first, for the times of an idle server.
//
// Every job succeeds without a single failed request, every disk ends as the
// server lists the tree, the server counts and logs exactly the requests the
// devices made, lives on, still answers, and its memory stays bounded, within
// a round and from round to round. The time of every request is printed, not
// judged: the machine may be loaded.
//
// CI: 200 devices, two rounds (ctest -L reliability); full size
// (scripts/reliability.sh full): 300 devices, five rounds.
// TAVRIX_LOAD_DEVICES and TAVRIX_LOAD_ROUNDS override either.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "shared/http_client.h"
#include "linux_system.h"
#include "reliability_support.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"

namespace tavrix::reliability {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the server is built the same way: its memory is the sanitizer's
#else
constexpr bool kSanitized = false;
#endif

// Growth of the server's peak resident memory over the whole test, from
// its start. Measured in Release on two cores: 2.7-3.4 MiB, for 200 to 400
// devices at once and for 1 to 15 rounds (the worker threads and their
// malloc arenas, the connections' buffers). 24 MiB leaves room for a machine
// with more cores (more arenas) and still fails a server that gives each
// connection a thread or a buffer of a MiB, or that keeps what it sent (a
// round of 200 devices fetches 12 MiB; CI runs two).
constexpr long kPeakGrowthKiB = 24 * 1024;
// Resident memory after the last round against after the first, the same
// crowd again on fresh disks. Measured: 80-210 KiB from the first round to
// the second, 0.4 MiB over four more, 0.7 MiB over fourteen, tapering off
// (malloc's arenas; with one arena, MALLOC_ARENA_MAX=1, it is level from the
// eighth round on). 4 MiB fails a leak of 800 bytes a request in two rounds.
constexpr long kRoundGrowthKiB = 4 * 1024;

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::string Pattern(std::size_t n, int seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + i / 251) & 0xFF);
    return bytes;
}

// A device's tree: ten folders to list (the root included) at three depths,
// fifteen files of up to 12 KiB, one of them empty, three in /g_code (form
// downloads).
Tree DeviceTree() {
    return {
        {"V_HARDWORE.p1", "hardware 3.2\n"},
        {"Resource/logomsg.drc", Pattern(6 * 1024, 1)},
        {"Resource/empty.bin", ""},
        {"Resource/fonts/en.fnt", Pattern(8 * 1024, 2)},
        {"Resource/fonts/zh.fnt", Pattern(12 * 1024, 3)},
        {"Resource/sound/beep.wav", Pattern(3 * 1024, 4)},
        {"g_code/BOOT.p1", Pattern(6 * 1024, 5)},
        {"g_code/MAIN.p1", Pattern(10 * 1024, 6)},
        {"g_code/KEY.p1", Pattern(700, 7)},
        {"g_disp/MENU.bin", Pattern(4 * 1024, 8)},
        {"g_disp/ICONS.bin", Pattern(5 * 1024, 9)},
        {"docs/guide.txt", Pattern(2 * 1024, 10)},
        {"docs/notes/changes.txt", Pattern(1024, 11)},
        {"config/device.ini", "[device]\nmodel=Dravolin\n"},
        {"config/lang/en.txt", Pattern(2 * 1024, 12)},
    };
}

// What one job asks the server for `tree`: the link check and a listing
// per folder, the root included; a form download per file of /g_code and an
// address download per other file, empty ones too. Once each: no request
// fails, so none is repeated.
struct Asks {
    int listings = 0;
    int forms = 0;
    int addresses = 0;
};

Asks AsksOf(const Tree& tree) {
    std::set<std::string> folders = {""};
    Asks asks;
    for (const auto& [path, bytes] : tree) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
        ++(path.starts_with("g_code/") && path.find('/', 7) == std::string::npos ? asks.forms : asks.addresses);
    }
    asks.listings = 1 + static_cast<int>(folders.size());
    return asks;
}

enum class RequestKind { kListing, kForm, kAddress };

struct TimedRequest {
    RequestKind kind;
    int result;
    Clock::duration took;
};

// The client as the core sees it, with the kind, result and time of every
// request noted in `out` (one device's own: the job's worker alone writes it).
class TimingHttp final : public HttpPort {
public:
    TimingHttp(std::unique_ptr<HttpPort> next, std::vector<TimedRequest>& out) : next_(std::move(next)), out_(out) {}

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override {
        return Timed(verb, url, [&] { return next_->RequestText(verb, url, body, reply); });
    }
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        return Timed(verb, url, [&] { return next_->RequestToBuffer(verb, url, body, size, buffer, observer); });
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        return Timed(verb, url, [&] { return next_->RequestByLength(verb, url, body, size, buffer, observer); });
    }

private:
    template <typename Request>
    int Timed(std::string_view verb, std::string_view url, Request request) {
        const RequestKind kind = url.ends_with("/user/getFiles") ? RequestKind::kListing
                                 : verb == "POST"                ? RequestKind::kForm
                                                                 : RequestKind::kAddress;
        const Clock::time_point start = Clock::now();
        const int result = request();
        out_.push_back({kind, result, Clock::now() - start});
        return result;
    }

    std::unique_ptr<HttpPort> next_;
    std::vector<TimedRequest>& out_;
};

// One device plugged into a PC of its own: its drive table with E:, its
// window, its app on the real client.
struct Device {
    std::vector<TimedRequest> requests;  // first: the app's client writes it until the app is gone
    test::TempDrives drives;
    fs::path root;
    test::RecordingWindow window;
    LinuxSystem system;
    std::unique_ptr<TavrixUpdataApp> app;
    std::string error;  // a set-up that failed, or an exception: no outcome to judge
    int outcome = kOutcomeNone;
    int failureKind = kFailureNone;
    bool ejected = false;
    Clock::duration took{};

    // The tool started with the disk plugged in: it lists it and reads the serial.
    void Plug(const std::string& server) {
        root = drives.Add('E');
        WriteFile(drives.TableFolder() / "e:.size", "7900000000");
        WriteFile(root / "Resource" / "snlog.bin", OldDeviceLog());
        // The program's own client and time-outs, as on a technician's PC.
        app = std::make_unique<TavrixUpdataApp>(
            std::make_unique<TimingHttp>(std::make_unique<CHttpClient>(g_userAgent), requests),
            AppPorts{window, drives.disk, drives.table, system}, ServerEndpoints::ForServer(server));
        app->OnInitDialog();
        if (app->SerialTail() != kTail) error = "the disk's serial was not read: \"" + app->SerialTail() + "\"";
    }

    // The Update press, to the job's end and the eject.
    void Update() {
        const Clock::time_point start = Clock::now();
        app->OnUpdateClicked();
        app->JoinWorker();
        took = Clock::now() - start;
        outcome = app->LastOutcome();
        failureKind = app->Mirror().FailureKind();
        std::error_code ec;
        ejected = !fs::exists(fs::symlink_status(drives.TableFolder() / "e:", ec));
    }

    Asks Asked() const {
        Asks asked;
        for (const TimedRequest& r : requests)
            ++(r.kind == RequestKind::kListing ? asked.listings
               : r.kind == RequestKind::kForm  ? asked.forms
                                               : asked.addresses);
        return asked;
    }

    std::string Messages() const {
        std::string text;
        for (const test::ShownMessage& m : window.Messages()) text += "\"" + m.text.substr(0, m.text.find('\r')) + "\" ";
        return text;
    }
};

struct Memory {
    long peakKiB = -1;  // VmHWM
    long residentKiB = -1;  // VmRSS
};

Memory MemoryOf(pid_t pid) {
    Memory memory;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) memory.peakKiB = std::atol(line.c_str() + 6);
        if (line.starts_with("VmRSS:")) memory.residentKiB = std::atol(line.c_str() + 6);
    }
    return memory;
}

// The end of a log, where a crash or a sanitizer's report is.
std::string Tail(const std::string& log) { return log.size() > 6000 ? log.substr(log.size() - 6000) : log; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at `share` (0 to 1) of sorted `times`, in ms.
double At(const std::vector<Clock::duration>& times, double share) {
    if (times.empty()) return 0;
    const auto index = static_cast<std::size_t>(share * static_cast<double>(times.size() - 1) + 0.5);
    return Ms(times[std::min(index, times.size() - 1)]);
}

// Each device holds about five descriptors (its connection and curl's
// wake-up pair, the pinned volume, the folder and file being written; and
// removing its disk opens one per folder level): 200 devices pass the usual
// soft limit of 1024. Raised, within the hard limit, for this process only:
// the server has started with the limits it was given.
bool RoomForDescriptors(int devices, std::string& why) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
    const rlim_t wanted = static_cast<rlim_t>(devices) * 8 + 256;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return true;
    why = "descriptors: " + std::to_string(wanted) + " wanted, the hard limit is " + std::to_string(limit.rlim_max);
    return false;
}

// What the jobs did, over every device judged.
struct Verdicts {
    Tree expected;
    Asks perJob;
    Asks asked;  // by all devices
    int failedRequests = 0;
    int failedJobs = 0;

    // Whether `d`'s job ran as it should: succeeded without one failed or
    // repeated request, its disk as the server lists the tree, ejected.
    void Judge(const Device& d, const std::string& who) {
        int failedHere = 0;
        for (const TimedRequest& r : d.requests) failedHere += r.result != kHttpOk;
        const Asks here = d.Asked();
        asked.listings += here.listings;
        asked.forms += here.forms;
        asked.addresses += here.addresses;
        failedRequests += failedHere;
        const std::string differences = d.error.empty() ? CompareDisk(d.root, expected) : "";
        const bool askedOnce = here.listings == perJob.listings && here.forms == perJob.forms &&
                               here.addresses == perJob.addresses;
        if (d.error.empty() && d.outcome == kOutcomeSuccess && d.failureKind == kFailureNone && failedHere == 0 &&
            askedOnce && differences.empty() && d.ejected)
            return;
        // The first few in full; the count tells the rest.
        if (++failedJobs > 5) return;
        ADD_FAILURE() << who << ": " << d.error << " outcome " << d.outcome << ", failure kind " << d.failureKind
                      << ", " << failedHere << " of " << d.requests.size() << " requests failed; listings "
                      << here.listings << " of " << perJob.listings << ", form downloads " << here.forms << " of "
                      << perJob.forms << ", address downloads " << here.addresses << " of " << perJob.addresses
                      << "; " << (d.ejected ? "ejected" : "not ejected") << "; messages " << d.Messages() << "\n"
                      << differences;
    }
};

TEST(Load, HundredsOfDevicesUpdateAtOnceFromOneServer) {
    const int devices = FromEnvironment("TAVRIX_LOAD_DEVICES", FullSize() ? 300 : 200);
    const int rounds = FromEnvironment("TAVRIX_LOAD_ROUNDS", FullSize() ? 5 : 2);

    test::TempFolder base;
    const Tree tree = DeviceTree();
    WriteTree(base.path() / "server" / "_default", tree);
    Verdicts verdicts{ExpectedDisk(tree), AsksOf(tree)};
    ServerProcess server(base.path() / "server", 1, base.path() / "server.log");
    ASSERT_TRUE(server.Running()) << server.StopAndLog();
    const Memory start = MemoryOf(server.Pid());
    ASSERT_GT(start.peakKiB, 0) << "no VmHWM in /proc/" << server.Pid() << "/status";
    std::string why;
    ASSERT_TRUE(RoomForDescriptors(devices, why)) << why;

    // One device alone first: its times are the measure of the crowd's. And
    // the server's HTTP library, a system library not built with the
    // sanitizers, fills static tables on its first requests; ThreadSanitizer
    // cannot see the guard that orders later readers after that, and a first
    // request on many threads at once would be reported as a race.
    {
        Device alone;
        alone.Plug(server.Url());
        ASSERT_EQ(alone.error, "");
        alone.Update();
        verdicts.Judge(alone, "the device alone");
        std::vector<Clock::duration> times;
        for (const TimedRequest& r : alone.requests) times.push_back(r.took);
        std::sort(times.begin(), times.end());
        std::printf("load alone: job %.0f ms, requests %zu, median %.1f ms, worst %.1f ms\n", Ms(alone.took),
                    times.size(), At(times, 0.5), At(times, 1));
    }

    std::vector<Clock::duration> times;  // every request of every device of the crowd
    std::vector<Memory> afterRound;
    for (int round = 1; round <= rounds; ++round) {
        // Fresh disks every round: every device downloads the whole tree.
        std::vector<std::unique_ptr<Device>> crowd;
        for (int i = 0; i < devices; ++i) crowd.push_back(std::make_unique<Device>());
        std::latch plugged(devices);
        std::vector<std::thread> threads;
        const Clock::time_point roundStart = Clock::now();
        for (int i = 0; i < devices; ++i) {
            threads.emplace_back([&, i] {
                Device& d = *crowd[static_cast<std::size_t>(i)];
                try {
                    d.Plug(server.Url());
                } catch (const std::exception& e) {
                    d.error = std::string("set-up: ") + e.what();
                }
                plugged.arrive_and_wait();  // then every device's Update is pressed at once
                if (!d.error.empty()) return;
                try {
                    d.Update();
                } catch (const std::exception& e) {
                    d.error = std::string("job: ") + e.what();
                }
            });
        }
        for (std::thread& t : threads) t.join();
        const double roundSeconds = std::chrono::duration<double>(Clock::now() - roundStart).count();
        afterRound.push_back(MemoryOf(server.Pid()));
        ASSERT_TRUE(server.Alive()) << "the server ended in round " << round << "; the end of its log:\n"
                                    << Tail(server.StopAndLog());

        std::vector<Clock::duration> jobTimes;
        for (int i = 0; i < devices; ++i) {
            const Device& d = *crowd[static_cast<std::size_t>(i)];
            for (const TimedRequest& r : d.requests) times.push_back(r.took);
            jobTimes.push_back(d.took);
            verdicts.Judge(d, "round " + std::to_string(round) + ", device " + std::to_string(i));
        }
        std::sort(jobTimes.begin(), jobTimes.end());
        std::printf("load round %d: %.1f s, jobs median %.0f ms, slowest %.0f ms; server peak RSS %ld KiB, RSS %ld KiB\n",
                    round, roundSeconds, At(jobTimes, 0.5), At(jobTimes, 1), afterRound.back().peakKiB,
                    afterRound.back().residentKiB);
        std::fflush(stdout);

        // The disks go all at once: removing a file can take milliseconds
        // (a disk mounted with discard), and a round leaves thousands.
        std::vector<std::thread> unplug;
        for (std::unique_ptr<Device>& d : crowd) unplug.emplace_back([&d] { d.reset(); });
        for (std::thread& t : unplug) t.join();
    }
    const Memory end = MemoryOf(server.Pid());
    const Asks& asked = verdicts.asked;

    // The server counted every request the devices made, and still answers.
    const std::optional<std::pair<int, int>> counts = server.Counts();
    ASSERT_TRUE(counts.has_value()) << "the server no longer answers a control request";
    EXPECT_EQ(counts->first, asked.forms + asked.addresses) << "downloads the server counted";
    EXPECT_EQ(counts->second, asked.listings) << "listings the server counted";
    ASSERT_TRUE(server.Alive());

    // Its log holds each of them once, none with a note (a refusal, a missed
    // deadline, a fault), and no sanitizer's report: a sanitized server
    // writes its findings, leaks at its end included, to the same stream.
    const std::string log = server.StopAndLog();
    int loggedListings = 0, loggedForms = 0, loggedAddresses = 0, noted = 0;
    for (const LoggedRequest& r : ParseServerLog(log)) {
        loggedListings += r.kind == "listing";
        loggedForms += r.kind == "form";
        loggedAddresses += r.kind == "address";
        if (!r.note.empty() && ++noted <= 5) ADD_FAILURE() << "logged: " << r.kind << " " << r.path << " [" << r.note << "]";
    }
    EXPECT_EQ(loggedListings, asked.listings);
    EXPECT_EQ(loggedForms, asked.forms);
    EXPECT_EQ(loggedAddresses, asked.addresses);
    EXPECT_EQ(noted, 0) << "requests logged with a note";
    const std::size_t report = log.find("Sanitizer");
    EXPECT_EQ(report, std::string::npos) << log.substr(report == std::string::npos ? 0 : report, 12000);

    std::sort(times.begin(), times.end());
    std::printf(
        "load figures: devices %d, rounds %d, requests %zu, median %.1f ms, p99 %.1f ms, worst %.1f ms, "
        "server peak RSS %ld -> %ld KiB, RSS %ld -> %ld KiB\n",
        devices, rounds, times.size(), At(times, 0.5), At(times, 0.99), At(times, 1), start.peakKiB, end.peakKiB,
        start.residentKiB, end.residentKiB);
    std::fflush(stdout);
    RecordProperty("requests", static_cast<int>(times.size()));
    RecordProperty("server_peak_growth_kib", static_cast<int>(end.peakKiB - start.peakKiB));

    EXPECT_EQ(verdicts.failedJobs, 0) << "of " << devices * rounds + 1 << " jobs";
    EXPECT_EQ(verdicts.failedRequests, 0) << "requests that failed or timed out";
    if (!kSanitized) {
        EXPECT_LE(end.peakKiB - start.peakKiB, kPeakGrowthKiB) << "the server's peak resident memory grew";
        EXPECT_LE(afterRound.back().residentKiB - afterRound.front().residentKiB, kRoundGrowthKiB)
            << "the server's resident memory grew from round to round";
    }
}

}  // namespace
}  // namespace tavrix::reliability
