// The fault matrix: every fault the server can inject, at the first listing
// (the link check), a nested listing, a form download (a file of /g_code)
// and an address download (any other file); and on the disk side a full
// disk, a read-only disk, the device pulled out, a checksum file that
// cannot be opened and the device's letter taken by another volume. Each
// case runs the real tavrix-update-cli against the real tavrix-update-server
// and checks the failure message and exit code, that no checksum file then
// vouches for bytes that are not there, and that a clean run afterwards
// leaves the disk exactly as the server lists it.
//
// Time-outs are 60 s in the program and cannot be shortened from outside,
// so stalls and trickles run the same core in-process with short
// time-outs, as the integration tests do (the full size also runs two of
// them through the program with its own time-outs). Every run asks one
// request at a time, so that a fault lands on the request it is meant for.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <thread>

#include "app/main_window.h"
#include "emulated_drives.h"
#include "shared/http_client.h"
#include "linux_system.h"
#include "posix_disk.h"
#include "reliability_support.h"
#include "support/recording_window.h"
#include "support/temp_drives.h"
#include "support/proof_skip.h"

namespace tavrix::reliability {
namespace {

namespace fs = std::filesystem;

// The faults land on the n-th request of a kind: the program asks one
// thing at a time, in the walk's order, so that n is always the same request.
std::vector<std::string> OneConnectionCli() { return {TAVRIX_CLI_PATH, "--connections", "1"}; }

std::string Pattern(std::size_t n, int seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}

const std::vector<std::string> kHidden = {"docs/secret.txt"};

Tree BaseTree() {
    return {
        {"Resource/fonts/en.fnt", "font"},
        {"Resource/note.txt", "note"},
        {"V_HARDWORE.p1", "hardware"},
        {"a.bin", Pattern(8 * 1024, 1)},
        {"docs/guide.txt", "guide"},
        {"docs/secret.txt", "listed, not downloadable"},
        {"empty.bin", ""},
        {"g_code/BOOT.p1", Pattern(6000, 2)},
        {"g_code/KEY.p1", "key"},
        {"g_disp/MENU.bin", "menu"},
    };
}

// A request of the tool by what the server's log shows of it.
struct Place {
    std::string name;
    std::string kind;  // "listing", "form" or "address"
    std::string path;
};

const Place kFirstListing{"first listing", "listing", "/allfile/g_code"};
const Place kNestedListing{"nested listing", "listing", "/allfile/Resource/fonts"};
const Place kFormDownload{"form download", "form", "/allfile/g_code/BOOT.p1"};
const Place kAddressDownload{"address download", "address", "/allfile/a.bin"};

std::string FaultKindOf(const Place& place) { return place.kind == "listing" ? "listing" : "download"; }

// The text the tool shows for an outcome, as its first line.
std::string Shown(int outcome) {
    if (outcome == 0) return "message: Updated successfully.";
    if (outcome == 3) return "status: Update Failure 03";
    char text[64];
    std::snprintf(text, sizeof text, "message: Update Failure %02d", outcome);
    return text;
}

int FailedParts() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed();
    return failed;
}

bool IsRoot() { return ::geteuid() == 0; }

// A device: a tmpfs holding its files, shown at `at` through a bind mount
// that can be pulled out, plugged in again and made read-only.
class Device {
public:
    Device(const fs::path& backing, const fs::path& at, const std::string& size) : backing_(backing), at_(at) {
        fs::create_directories(backing);
        fs::create_directories(at);
        if (::mount("tavrix-test", backing.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            error_ = std::strerror(errno);
            return;
        }
        mounted_ = true;
        Plug();
    }
    ~Device() {
        if (plugged_) ::umount2(at_.c_str(), MNT_DETACH);
        if (mounted_) ::umount2(backing_.c_str(), MNT_DETACH);
    }
    bool Ready() const { return mounted_ && plugged_; }
    const std::string& Error() const { return error_; }
    const fs::path& Files() const { return backing_; }

    bool Plug() {
        if (plugged_) return true;  // never two mounts stacked, whatever a failed case left
        plugged_ = ::mount(backing_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        return plugged_;
    }
    // As a desktop does for a device pulled out: the mount leaves at once
    // and lives on while something holds it.
    bool Pull() {
        const bool pulled = ::umount2(at_.c_str(), MNT_DETACH) == 0;
        if (pulled) plugged_ = false;
        return pulled;
    }
    bool ReadOnly(bool on) {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0), nullptr) == 0;
    }
    bool Resize(const std::string& size) {
        return ::mount("tavrix-test", backing_.c_str(), "tmpfs", MS_REMOUNT, ("size=" + size).c_str()) == 0;
    }

private:
    fs::path backing_;
    fs::path at_;
    bool mounted_ = false;
    bool plugged_ = false;
    std::string error_;
};

struct Outcome {
    int code = -1;
    std::string output;  // what the tool showed
};

// Its parts are public: the case runners below are free functions.
class FaultMatrix : public ::testing::Test {
public:
    test::TempFolder base;
    fs::path serverRoot = base.path() / "server";
    fs::path drives = base.path() / "drives";
    fs::path disk = base.path() / "disk";  // drive E:'s root
    int cases = 0;
    int failedCases = 0;

    void SetUp() override { fs::create_directories(disk); }

    void Serve(const Tree& tree) {
        fs::remove_all(serverRoot);
        WriteTree(serverRoot / "_default", tree, {{"docs", {"secret.txt"}}});
    }

    // A disk that has never been updated, linked as drive E:.
    void FreshDisk() {
        for (const fs::directory_entry& e : fs::directory_iterator(disk)) fs::remove_all(e.path());
        WriteFile(disk / "Resource" / "snlog.bin", OldDeviceLog());
        LinkDrive(drives, disk);
    }

    Outcome Program(ServerProcess& server) {
        const ProgramRun run = RunProgram(OneConnectionCli(), CliEnvironment(server.Url(), drives));
        return {run.exitCode, run.output};
    }

    // The core in-process on the same drives, with short time-outs: idle
    // 500 ms, and a reply slower than 1 KiB a second stalled.
    Outcome InProcess(ServerProcess& server) {
        EmulatedDrives table(drives);
        PosixDisk posix(table);
        LinuxSystem system;
        test::RecordingWindow window;
        TavrixUpdataApp app(std::make_unique<CHttpClient>(
                                g_userAgent, HttpTimeouts{std::chrono::seconds(2), std::chrono::milliseconds(500),
                                                          std::chrono::seconds(1), 1024}),
                            AppPorts{window, posix, table, system}, ServerEndpoints::ForServer(server.Url()));
        app.Mirror().SetConnections(1);
        app.OnInitDialog();
        app.OnUpdateClicked();
        while (app.WorkerActive()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app.JoinWorker();
        Outcome outcome{app.LastOutcome(), {}};
        for (const test::ShownMessage& m : window.Messages())
            outcome.output += "message: " + m.text.substr(0, m.text.find('\r')) + "\n";
        if (app.LastOutcome() == 3) outcome.output += "status: Update Failure 03\n";
        return outcome;
    }

    // The position of `place` among the requests of its fault kind in a
    // clean update of the served tree: the faults' "after".
    int AfterFor(const Place& place, const std::vector<LoggedRequest>& reference) {
        int before = 0;
        for (const LoggedRequest& r : reference) {
            if (r.kind == place.kind && r.path == place.path) return before;
            if ((r.kind == "listing") == (place.kind == "listing")) ++before;
        }
        ADD_FAILURE() << place.name << " (" << place.path << ") is not requested by a clean update";
        return 0;
    }

    std::vector<LoggedRequest> ReferenceRun() {
        ServerProcess server(serverRoot, 70, base.path() / "reference.log");
        EXPECT_TRUE(server.Running());
        FreshDisk();
        const Outcome clean = Program(server);
        EXPECT_EQ(clean.code, 0) << clean.output;
        return ParseServerLog(server.StopAndLog());
    }

    // What every failed case leaves must still be true: the serial kept and
    // no checksum file vouching for bytes not there.
    void CheckLeftDisk(const fs::path& root, const Tree& tree) {
        EXPECT_TRUE(SerialKept(root));
        EXPECT_EQ(FalseChecksums(root, tree, kHidden), std::vector<std::string>{});
    }

    // A clean run, every fault gone: the disk exactly as the server lists it.
    void CheckConverges(ServerProcess& server, const fs::path& root, const Tree& tree) {
        EXPECT_TRUE(server.Reset());
        LinkDrive(drives, disk);
        const Outcome clean = Program(server);
        EXPECT_EQ(clean.code, 0) << clean.output;
        EXPECT_EQ(CompareDisk(root, ExpectedDisk(tree, kHidden)), "");
    }

    void Expect(const Outcome& got, int expected, const std::string& name) {
        EXPECT_EQ(got.code, expected) << got.output;
        EXPECT_NE(got.output.find(Shown(expected)), std::string::npos) << got.output;
        // The disk is ejected after a success only.
        EXPECT_EQ(fs::exists(fs::symlink_status(drives / "e:")), expected != 0) << name;
    }

    void Report(const std::string& name, const Outcome& got, int expected, int failedBefore) {
        ++cases;
        const bool failed = FailedParts() != failedBefore;
        failedCases += failed;
        std::cout << "matrix case: " << name << ": exit " << got.code << " (expected " << expected << ")"
                  << (failed ? " FAILED" : "") << "\n";
    }

    void TearDown() override {
        std::cout << "matrix figures: " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
                  << ": cases " << cases << ", failures " << failedCases << std::endl;
    }
};

struct ServerCase {
    Place place;
    std::string mode;
    int count;
    int expected;
};

// Three faults in a row make every attempt of the request fail; one, only
// the first (full size only). The outcomes follow update_job.cpp and tree_mirror: the link
// check's three listings failing is 50, a nested listing or a download that
// cannot be had 04, a listing unparsable three times or a file failing its
// MD5 07; a refusal is final at once (the link check's too).
std::vector<ServerCase> ServerCases(bool inProcess) {
    std::vector<ServerCase> cases;
    const auto add = [&](const Place& p, const std::string& mode, int persistent, int transient) {
        cases.push_back({p, mode, 3, persistent});
        if (FullSize()) cases.push_back({p, mode, 1, transient});
    };
    if (inProcess) {
        for (const std::string mode : {"stall", "trickle"}) {
            add(kFirstListing, mode, 50, 0);
            add(kNestedListing, mode, 4, 0);
            add(kFormDownload, mode, 4, 0);
            add(kAddressDownload, mode, 4, 0);
        }
        return cases;
    }
    for (const std::string mode : {"reset", "truncate"}) {
        add(kFirstListing, mode, 50, 0);
        add(kNestedListing, mode, 4, 0);
        add(kFormDownload, mode, 4, 0);
        add(kAddressDownload, mode, 4, 0);
    }
    for (const std::string mode : {"nonjson", "deepjson"}) {
        add(kFirstListing, mode, 50, 0);
        add(kNestedListing, mode, 7, 0);
    }
    add(kFirstListing, "refuse", 50, 50);
    add(kNestedListing, "refuse", 4, 4);
    add(kFirstListing, "notfound", 50, 0);
    add(kNestedListing, "notfound", 7, 0);
    add(kFormDownload, "notfound", 4, 0);
    add(kAddressDownload, "notfound", 4, 0);
    add(kFormDownload, "wrongbytes", 7, 7);
    add(kAddressDownload, "wrongbytes", 7, 7);
    // Not a failure: read to its end like any reply. Once only, as a
    // success is not tried again.
    for (const Place& p : {kFirstListing, kNestedListing, kFormDownload, kAddressDownload})
        cases.push_back({p, "nolength", 1, 0});
    return cases;
}

void RunServerCases(FaultMatrix& m, bool inProcess, const std::vector<ServerCase>& cases,
                    const std::function<Outcome(ServerProcess&)>& run, int stallSeconds) {
    const Tree tree = BaseTree();
    m.Serve(tree);
    const std::vector<LoggedRequest> reference = m.ReferenceRun();
    for (const ServerCase& c : cases) {
        const std::string name = c.place.name + " / " + c.mode + " x" + std::to_string(c.count) +
                                 (inProcess ? " (in-process)" : "");
        SCOPED_TRACE(name);
        const int failedBefore = FailedParts();
        ServerProcess server(m.serverRoot, stallSeconds, m.base.path() / "server.log");
        ASSERT_TRUE(server.Running());
        m.FreshDisk();
        ASSERT_TRUE(server.AddFault(FaultKindOf(c.place), c.mode, c.count, m.AfterFor(c.place, reference)));
        const Outcome got = run(server);
        m.Expect(got, c.expected, name);
        m.CheckLeftDisk(m.disk, tree);

        // The fault met the request it was aimed at, and no other.
        m.CheckConverges(server, m.disk, tree);
        int faulted = 0;
        for (const LoggedRequest& r : ParseServerLog(server.StopAndLog())) {
            if (!r.note.starts_with("fault " + c.mode)) continue;
            ++faulted;
            EXPECT_EQ(r.kind + " " + r.path, c.place.kind + " " + c.place.path) << r.note;
        }
        EXPECT_GE(faulted, 1);
        EXPECT_LE(faulted, c.count);
        m.Report(name, got, c.expected, failedBefore);
    }
}

TEST_F(FaultMatrix, ServerFaultsThroughTheProgram) {
    RunServerCases(*this, false, ServerCases(false), [this](ServerProcess& s) { return Program(s); }, 70);
}

TEST_F(FaultMatrix, StallsAndTricklesInProcess) {
    RunServerCases(*this, true, ServerCases(true), [this](ServerProcess& s) { return InProcess(s); }, 3);
}

// The program's own time-outs (60 s): a stall at the first listing and a
// trickle at an address download, each once, so that the retry succeeds.
TEST_F(FaultMatrix, RealTimeoutsThroughTheProgram) {
    if (!FullSize()) GTEST_SKIP() << "runs about two minutes: full size only (scripts/reliability.sh full)";
    const std::vector<ServerCase> cases = {{kFirstListing, "stall", 1, 0}, {kAddressDownload, "trickle", 1, 0}};
    RunServerCases(*this, false, cases, [this](ServerProcess& s) { return Program(s); }, 70);
}

// The downloads in the order a clean update makes them: "form" or
// "address" and the path, so that a case can name the Nth.
std::vector<LoggedRequest> Downloads(const std::vector<LoggedRequest>& reference) {
    std::vector<LoggedRequest> downloads;
    for (const LoggedRequest& r : reference)
        if (r.kind != "listing") downloads.push_back(r);
    return downloads;
}

// The server path of a download ("/allfile/a.bin") as a path of the tree.
std::string TreePath(const LoggedRequest& r) { return r.path.substr(std::string("/allfile/").size()); }

// Where a file of the tree lands on the disk.
std::string DiskPathOf(const std::string& treePath) {
    if (treePath.starts_with("g_code/") || treePath.starts_with("g_disp/"))
        return "Function/code/" + fs::path(treePath).filename().string();
    return treePath;
}

// Which downloads (1-based) a disk case is tried at: two in CI (an address
// and a form download), every non-empty file in the full size.
std::vector<int> Positions(const std::vector<LoggedRequest>& downloads, const Tree& tree) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        const std::string path = TreePath(downloads[i]);
        if (tree.at(path).empty()) continue;
        if (FullSize() || path == "a.bin" || path == "g_code/BOOT.p1") positions.push_back(static_cast<int>(i) + 1);
    }
    return positions;
}

// Runs the program with download `n` held back at the server until
// `action` has run (or the program ended first).
Outcome WithDownloadHeld(FaultMatrix& m, ServerProcess& server, int n, const std::function<bool()>& action) {
    EXPECT_TRUE(server.AddFault("download", "hold", 1, n - 1));
    std::future<ProgramRun> running = std::async(std::launch::async, [&] {
        return RunProgram(OneConnectionCli(), CliEnvironment(server.Url(), m.drives));
    });
    bool reached = false;
    while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        const auto counts = server.Counts();
        if (counts && counts->first >= n) {
            reached = true;
            break;
        }
    }
    EXPECT_TRUE(reached) << "the program ended before download " << n;
    if (reached) {
        EXPECT_TRUE(action());
    }
    EXPECT_TRUE(server.Reset());  // the held reply goes out
    const ProgramRun run = running.get();
    return {run.exitCode, run.output};
}

TEST_F(FaultMatrix, DiskFaults) {
    const Tree tree = BaseTree();
    Serve(tree);
    const std::vector<LoggedRequest> downloads = Downloads(ReferenceRun());
    ASSERT_EQ(downloads.size(), 9u);
    const std::vector<int> positions = Positions(downloads, tree);

    // Needs no mount: an obstacle where a checksum file goes, and the
    // letter taken by another volume.
    for (int n : positions) {
        const std::string file = TreePath(downloads[static_cast<std::size_t>(n) - 1]);
        const std::string name = fs::path(file).filename().string();
        for (const bool fifo : {false, true}) {
            for (const bool oldCopy : {false, true}) {
                const std::string caseName = "checksum file of download " + std::to_string(n) + " (" + file +
                                             ") is a " + (fifo ? "FIFO" : "folder") +
                                             (oldCopy ? ", an old copy of the file on the disk" : "");
                SCOPED_TRACE(caseName);
                const int failedBefore = FailedParts();
                ServerProcess server(serverRoot, 70, base.path() / "server.log");
                ASSERT_TRUE(server.Running());
                FreshDisk();
                const fs::path checksum = disk / "md5" / (name + ".md5");
                fs::create_directories(disk / "md5");
                if (fifo) {
                    ASSERT_EQ(::mkfifo(checksum.c_str(), 0644), 0);
                } else {
                    fs::create_directories(checksum);
                }
                const fs::path data = disk / DiskPathOf(file);
                if (oldCopy) WriteFile(data, "an old copy");
                const Outcome got = Program(server);
                Expect(got, 5, caseName);
                CheckLeftDisk(disk, tree);
                EXPECT_TRUE(fs::exists(fs::symlink_status(checksum))) << "the obstacle is never removed";
                EXPECT_EQ(fs::exists(data) ? ReadFile(data) : "", oldCopy ? "an old copy" : "");
                fs::remove_all(checksum);  // as the message's formatting would
                CheckConverges(server, disk, tree);
                Report(caseName, got, 5, failedBefore);
            }
        }
    }

    for (int n : positions) {
        const std::string caseName = "drive E: taken by another volume at download " + std::to_string(n);
        SCOPED_TRACE(caseName);
        const int failedBefore = FailedParts();
        ServerProcess server(serverRoot, 70, base.path() / "server.log");
        ASSERT_TRUE(server.Running());
        FreshDisk();
        const fs::path other = base.path() / "other";
        fs::remove_all(other);
        WriteFile(other / "Resource" / "snlog.bin", "SN:OTHER999\r\n");
        WriteFile(other / "photo.jpg", "someone else's");
        const Tree otherBefore = DiskFiles(other);
        const Outcome got = WithDownloadHeld(*this, server, n, [&] {
            std::error_code ec;
            fs::create_directory_symlink(other, drives / "e-new", ec);
            fs::rename(drives / "e-new", drives / "e:", ec);  // in one step, as ln -sfn
            return !ec;
        });
        Expect(got, 5, caseName);
        EXPECT_EQ(fs::read_symlink(drives / "e:"), other) << "the other volume is not ejected";
        EXPECT_EQ(DiskFiles(other), otherBefore) << "nothing is written to the other volume";
        EXPECT_EQ(ReadFile(other / "Resource" / "snlog.bin"), "SN:OTHER999\r\n");
        CheckLeftDisk(disk, tree);
        CheckConverges(server, disk, tree);
        Report(caseName, got, 5, failedBefore);
    }

    if (!IsRoot()) TAVRIX_SKIP_PROOF("full, read-only and pulled disks need mounts: run as root");

    // The disk fills up at download n: the file of that download is larger
    // than the room left, everything before it fits.
    for (int n : positions) {
        const std::string file = TreePath(downloads[static_cast<std::size_t>(n) - 1]);
        const std::string caseName = "disk full at download " + std::to_string(n) + " (" + file + ")";
        SCOPED_TRACE(caseName);
        const int failedBefore = FailedParts();
        Tree big = tree;
        big[file] = Pattern(400 * 1024, 9);
        Serve(big);
        Device device(base.path() / "media-full", disk, "256k");
        ASSERT_TRUE(device.Ready()) << device.Error();
        ServerProcess server(serverRoot, 70, base.path() / "server.log");
        ASSERT_TRUE(server.Running());
        FreshDisk();
        const Outcome got = Program(server);
        Expect(got, 5, caseName);
        CheckLeftDisk(device.Files(), big);
        // Everything before it is in place.
        const Tree expectedAll = ExpectedDisk(big, kHidden);
        for (int before = 1; before < n; ++before) {
            const std::string earlier = TreePath(downloads[static_cast<std::size_t>(before) - 1]);
            if (big.at(earlier).empty()) continue;
            const std::string diskPath = DiskPathOf(earlier);
            EXPECT_EQ(ReadFile(device.Files() / diskPath), expectedAll.at(diskPath)) << earlier;
        }
        ASSERT_TRUE(device.Resize("8m"));
        CheckConverges(server, device.Files(), big);
        Report(caseName, got, 5, failedBefore);
    }
    Serve(tree);

    {
        const std::string caseName = "read-only disk from the start";
        SCOPED_TRACE(caseName);
        const int failedBefore = FailedParts();
        Device device(base.path() / "media-ro", disk, "8m");
        ASSERT_TRUE(device.Ready()) << device.Error();
        ServerProcess server(serverRoot, 70, base.path() / "server.log");
        ASSERT_TRUE(server.Running());
        FreshDisk();
        ASSERT_TRUE(device.ReadOnly(true));
        const Outcome got = Program(server);
        Expect(got, 3, caseName);
        EXPECT_EQ(ReadFile(device.Files() / "Resource" / "snlog.bin"), OldDeviceLog());
        ASSERT_TRUE(device.ReadOnly(false));
        CheckConverges(server, device.Files(), tree);
        Report(caseName, got, 3, failedBefore);
    }

    for (int n : positions) {
        for (const bool pulled : {false, true}) {
            const std::string caseName = std::string(pulled ? "device pulled out" : "disk made read-only") +
                                         " at download " + std::to_string(n);
            SCOPED_TRACE(caseName);
            const int failedBefore = FailedParts();
            Device device(base.path() / "media", disk, "8m");
            ASSERT_TRUE(device.Ready()) << device.Error();
            ServerProcess server(serverRoot, 70, base.path() / "server.log");
            ASSERT_TRUE(server.Running());
            FreshDisk();
            const Outcome got = WithDownloadHeld(*this, server, n, [&] {
                return pulled ? device.Pull() : device.ReadOnly(true);
            });
            Expect(got, 5, caseName);
            CheckLeftDisk(device.Files(), tree);
            ASSERT_TRUE(pulled ? device.Plug() : device.ReadOnly(false));
            CheckConverges(server, device.Files(), tree);
            Report(caseName, got, 5, failedBefore);
        }
    }
}

// "/md5" is flat: p/x.bin and q/x.bin share md5/x.bin.md5. When the server
// changes both to the same new bytes and an update stops between them (any
// failure, a kill, a pulled device), the checksum file written for p/x.bin
// holds q/x.bin's listed MD5 too, while q/x.bin still holds the old bytes:
// the next update must not skip q/x.bin on its strength.
TEST_F(FaultMatrix, SameNameAndContentInTwoFoldersFollowTheServerAfterAnInterruptedUpdate) {
    Tree tree = {{"g_code/KEY.p1", "key"}, {"p/x.bin", "v1"}, {"q/x.bin", "v1"}};
    Serve(tree);
    ReferenceRun();  // the disk now holds v1, KEY.p1 current
    tree["p/x.bin"] = "v2";
    tree["q/x.bin"] = "v2";
    Serve(tree);
    ServerProcess server(serverRoot, 70, base.path() / "server.log");
    ASSERT_TRUE(server.Running());
    LinkDrive(drives, disk);
    // KEY.p1 is current: the downloads are p/x.bin, then q/x.bin, which fails.
    ASSERT_TRUE(server.AddFault("download", "reset", 3, 1));
    const Outcome got = Program(server);
    Expect(got, 4, "interrupted before q/x.bin");
    EXPECT_TRUE(SerialKept(disk));
    // The state feared: the shared checksum file says v2, q/x.bin holds v1.
    ASSERT_EQ(FalseChecksums(disk, tree, kHidden), std::vector<std::string>{"q/x.bin"});
    CheckConverges(server, disk, tree);
}

}  // namespace
}  // namespace tavrix::reliability
