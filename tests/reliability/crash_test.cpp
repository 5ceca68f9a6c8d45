// The update tool killed (SIGKILL) between any two of its changes of the
// disk: inside the device update log's write, a data file's write and
// rename, a checksum file's emptying and write, a flush. A preloaded shim
// (kill_shim.c) counts the disk-changing calls of the real tavrix-update-cli
// and kills it right after the Nth, N drawn by a seeded generator over the
// calls a clean run makes. After each kill, before any repair: the device
// update log still names the serial, and no checksum file holds a file's
// listed MD5 while the file holds other bytes. Then a clean update leaves
// the disk exactly as the server lists it.
//
// CI runs 20 kills; TAVRIX_RELIABILITY_SIZE=full (scripts/reliability.sh
// full) runs 200; TAVRIX_RELIABILITY_SEED picks another sequence, and a
// failure names the seed and run to replay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "reliability_support.h"
#include "support/temp_drives.h"

namespace tavrix::reliability {
namespace {

namespace fs = std::filesystem;

std::string Pattern(std::size_t n, int seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) & 0xFF);
    return bytes;
}

// The version on the disk before the update.
Tree OldTree() {
    return {
        {"Resource/fonts/en.fnt", "font v1"},
        {"Resource/note.txt", "note, never changed"},
        {"V_HARDWORE.p1", "hardware v1"},
        {"a.bin", Pattern(20 * 1024, 1)},
        {"docs/guide.txt", "guide v1"},
        {"docs/keep.txt", "kept as it is"},
        // One name in two folders, different bytes: the flat /md5 holds one
        // checksum file for both.
        {"left/x.bin", "x of the left folder, v1"},
        {"right/x.bin", "x of the right folder, v1"},
        {"g_code/KEY.p1", "key v1"},
        {"g_disp/MENU.bin", "menu, never changed"},
    };
}

// The version the server has now: changed, unchanged and new files, a new
// folder two levels deep, and an empty file.
Tree NewTree() {
    Tree tree = OldTree();
    tree["Resource/fonts/en.fnt"] = "font v2, longer than before";
    tree["V_HARDWORE.p1"] = "hardware v2";
    tree["a.bin"] = Pattern(30 * 1024 + 7, 2);
    tree["docs/guide.txt"] = "guide v2";
    tree["left/x.bin"] = "x of the left folder, v2";
    tree["right/x.bin"] = "x of the right folder, v2";
    tree["g_code/KEY.p1"] = "key v2";
    tree["g_code/BOOT.p1"] = Pattern(5000, 3);
    tree["new/deep/file.txt"] = "a new folder";
    tree["empty.bin"] = "";
    return tree;
}

struct TraceLine {
    long index = 0;
    std::string call;
    std::string path;
    bool killed = false;
};

std::vector<TraceLine> ReadTrace(const fs::path& file) {
    std::vector<TraceLine> lines;
    std::istringstream in(ReadFile(file));
    std::string text;
    while (std::getline(in, text)) {
        TraceLine line;
        std::istringstream words(text);
        words >> line.index >> line.call >> line.path;
        std::string mark;
        line.killed = static_cast<bool>(words >> mark) && mark == "KILL";
        lines.push_back(line);
    }
    return lines;
}

// What the job was doing at the killed call: the device update log's write
// (every call up to its rename) and rename (that rename and the flush after
// it), else by the file and call.
std::string MomentOf(const TraceLine& line, long logRename, const fs::path& root) {
    if (line.index < logRename) return "device log write";
    if (line.index <= logRename + 1) return "device log rename";
    const std::string relative = fs::path(line.path).lexically_relative(root).generic_string();
    const bool checksum = relative.starts_with("md5/") || relative == "md5";
    if (line.call == "mkdir") return "folder creation";
    if (line.call == "unlink") return "leftover removal";
    if (line.call == "syncfs") return "volume flush";
    if (line.call == "rename") return checksum ? "checksum rename" : "data rename";
    if (fs::path(relative).filename().string().starts_with("~tavrix-update.")) return "data write";
    if (checksum) return line.call == "write" ? "checksum write" : "checksum emptying or opening";
    return "other: " + line.call + " " + relative;
}

struct Scenario {
    std::string name;
    fs::path start;  // the disk before the update, copied for every run
    std::vector<TraceLine> reference;
    long logRename = 0;
    std::map<std::string, std::vector<long>> callsByMoment;  // of the reference run
};

class CrashTest : public ::testing::Test {
protected:
    test::TempFolder base;
    fs::path drives = base.path() / "drives";
    fs::path disk = base.path() / "disk";
    fs::path trace = base.path() / "trace";

    // The disk at `start`, linked as drive E:.
    void Prepare(const fs::path& start) {
        fs::remove_all(disk);
        fs::copy(start, disk, fs::copy_options::recursive);
        LinkDrive(drives, disk);
    }

    ProgramRun Cli(const std::string& server, long killAt) {
        std::map<std::string, std::string> env = CliEnvironment(server, drives);
        if (killAt >= 0) {
            fs::remove(trace);
            env["LD_PRELOAD"] = TAVRIX_KILL_SHIM_PATH;
            env["TAVRIX_SHIM_ROOT"] = fs::canonical(disk).string();
            env["TAVRIX_SHIM_TRACE"] = trace.string();
            env["TAVRIX_SHIM_KILL_AT"] = std::to_string(killAt);
            // In the sanitizers' build the tool's own runtime would refuse
            // a library loaded before it.
            const char* asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        }
        return RunProgram({TAVRIX_CLI_PATH}, env);
    }
};

TEST_F(CrashTest, KilledAtAnyDiskChangeTheDiskStaysTrueAndACleanUpdateRepairsIt) {
    const Tree oldTree = OldTree();
    const Tree newTree = NewTree();
    WriteTree(base.path() / "server-old" / "_default", oldTree);
    WriteTree(base.path() / "server-new" / "_default", newTree);
    ServerProcess oldServer(base.path() / "server-old", 70, base.path() / "server-old.log");
    ServerProcess server(base.path() / "server-new", 70, base.path() / "server-new.log");
    ASSERT_TRUE(oldServer.Running());
    ASSERT_TRUE(server.Running());
    const Tree expected = ExpectedDisk(newTree);

    // Start states: a disk never updated, and one holding the old version.
    const fs::path fresh = base.path() / "start-fresh";
    WriteFile(fresh / "Resource" / "snlog.bin", OldDeviceLog());
    const fs::path updated = base.path() / "start-updated";
    Prepare(fresh);
    const ProgramRun first = Cli(oldServer.Url(), -1);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(CompareDisk(disk, ExpectedDisk(oldTree)), "");
    fs::copy(disk, updated, fs::copy_options::recursive);

    std::vector<Scenario> scenarios = {{"never updated", fresh, {}, 0}, {"old version", updated, {}, 0}};
    for (Scenario& s : scenarios) {
        // A clean run through the shim: the calls a run makes, in order.
        Prepare(s.start);
        const ProgramRun clean = Cli(server.Url(), 0);
        ASSERT_EQ(clean.exitCode, 0) << s.name << "\n" << clean.output;
        ASSERT_EQ(CompareDisk(disk, expected), "") << s.name;
        s.reference = ReadTrace(trace);
        const auto log = std::find_if(s.reference.begin(), s.reference.end(), [](const TraceLine& l) {
            return l.call == "rename" && l.path.ends_with("/Resource/snlog.bin");
        });
        ASSERT_NE(log, s.reference.end()) << s.name << ": the device update log is renamed into place";
        s.logRename = log->index;
        ASSERT_GT(s.reference.size(), 40u) << s.name;
        for (const TraceLine& line : s.reference)
            s.callsByMoment[MomentOf(line, s.logRename, fs::canonical(disk))].push_back(line.index);
    }

    const std::uint64_t seed = Seed();
    const int runs = RunsOr(20, 200);
    std::mt19937_64 random(seed);
    std::map<std::string, int> moments;
    int kills = 0, secondKills = 0, offSequence = 0, violations = 0, repairFailures = 0;
    for (int run = 0; run < runs; ++run) {
        // The scenarios in turn; every other run aims at each kind of moment
        // in turn (rare ones, such as the device update log's rename, too),
        // the others at any call alike.
        const Scenario& s = scenarios[static_cast<std::size_t>(run / 2) % scenarios.size()];
        std::uniform_int_distribution<long> pick(1, static_cast<long>(s.reference.size()));
        long at = pick(random);
        if (run % 2 == 0) {
            auto kind = s.callsByMoment.begin();
            std::advance(kind, (run / 2) % static_cast<int>(s.callsByMoment.size()));
            const std::vector<long>& calls = kind->second;
            at = calls[std::uniform_int_distribution<std::size_t>(0, calls.size() - 1)(random)];
        }
        const bool again = std::uniform_int_distribution<int>(0, 3)(random) == 0;
        const long againAt = pick(random);
        const std::string replay = "seed " + std::to_string(seed) + ", run " + std::to_string(run) + " (" + s.name +
                                   "), killed at call " + std::to_string(at);
        SCOPED_TRACE(replay);

        Prepare(s.start);
        const ProgramRun killed = Cli(server.Url(), at);
        ASSERT_EQ(killed.signal, SIGKILL) << "a clean run makes " << s.reference.size() << " calls\n"
                                          << killed.output;
        ++kills;
        const std::vector<TraceLine> calls = ReadTrace(trace);
        ASSERT_FALSE(calls.empty());
        const TraceLine& last = calls.back();
        EXPECT_TRUE(last.killed);
        const TraceLine& expectedLast = s.reference[static_cast<std::size_t>(at - 1)];
        if (last.call != expectedLast.call || last.path != expectedLast.path) ++offSequence;
        const std::string moment = MomentOf(last, s.logRename, fs::canonical(disk));
        ++moments[moment];

        const auto check = [&](const std::string& when) {
            const bool serial = SerialKept(disk);
            const std::vector<std::string> vouching = FalseChecksums(disk, newTree);
            EXPECT_TRUE(serial) << when << ": the device update log lost the serial ("
                                << ReadFile(disk / "Resource" / "snlog.bin").size() << " bytes)";
            EXPECT_TRUE(vouching.empty()) << when << ": a checksum file vouches for bytes not there: "
                                          << ::testing::PrintToString(vouching);
            if (!serial || !vouching.empty()) ++violations;
        };
        check("after the kill (" + moment + ": " + last.call + " " + last.path + ")");

        if (again) {
            // Killed again while repairing: the disk a first kill left is a
            // start state too.
            const ProgramRun second = Cli(server.Url(), againAt);
            if (second.signal == SIGKILL) {
                ++secondKills;
                const std::vector<TraceLine> again = ReadTrace(trace);
                if (!again.empty()) ++moments[MomentOf(again.back(), s.logRename, fs::canonical(disk))];
                check("after a second kill at call " + std::to_string(againAt));
            }
        }

        LinkDrive(drives, disk);  // plugged in again, had a run ended in its eject
        const ProgramRun repair = Cli(server.Url(), -1);
        const std::string differences = CompareDisk(disk, expected);
        EXPECT_EQ(repair.exitCode, 0) << repair.output;
        EXPECT_EQ(differences, "");
        if (repair.exitCode != 0 || !differences.empty()) ++repairFailures;
    }

    std::ostringstream figures;
    figures << "crash figures: seed " << seed << ", runs " << runs << ", kills " << kills + secondKills
            << " (second kills during a repair " << secondKills << "), calls in a clean run "
            << scenarios[0].reference.size() << " (never updated) and " << scenarios[1].reference.size()
            << " (old version), kills off the clean run's sequence " << offSequence << "\n";
    for (const auto& [moment, count] : moments) figures << "  kills at " << moment << ": " << count << "\n";
    figures << "crash result: " << violations << " checks failed after a kill, " << repairFailures
            << " repairs failed\n";
    std::cout << figures.str() << std::flush;
    EXPECT_EQ(violations + repairFailures, 0);
}

}  // namespace
}  // namespace tavrix::reliability
