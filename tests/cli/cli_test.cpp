// tavrix-update-cli end to end: the reference update server in this process,
// emulated drives in a temporary folder, the program run as a technician's
// script runs it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "server/update_server.h"
#include "support/md5_hex.h"
#include "support/temp_drives.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using server::Fault;
using server::FaultKind;
using server::FaultMode;
using test::ReadHostFile;
using test::WriteHostFile;

// One run: the exit code, which is -1 when the program could not be started or did not exit
// normally, and its stdout and stderr together.
struct CliRun {
    int exitCode = -1;
    std::string out;
};

class CliTest : public ::testing::Test {
protected:
    test::TempFolder base;
    // The server's _default tree. SetUp puts a key file and a logo there, which the tests expect
    // on the disk after an update.
    fs::path tree = base.path() / "server" / "_default";
    fs::path drives = base.path() / "drives";
    std::ostringstream serverLog;  // read only once the server has stopped
    std::unique_ptr<server::UpdateServer> server;

    void SetUp() override {
        WriteHostFile(tree / "g_code" / "KEY.p1", "key");
        WriteHostFile(tree / "Resource" / "logomsg.drc", "logo");
        fs::create_directories(drives);
        // Port 0 leaves the choice of a free port to the system; Command reads the chosen one back
        // with Port().
        server = std::make_unique<server::UpdateServer>(server::ServerOptions{
            .root = base.path() / "server", .bind = "127.0.0.1", .port = 0, .log = &serverLog});
        ASSERT_TRUE(server->Start());
    }

    // A device disk: its folder, linked into the drive table, with a log
    // holding `tail` (none when empty).
    fs::path Disk(char letter, const std::string& tail) {
        // The drive table is a folder of entries named by lower-case letter and colon: a link to
        // the disk's folder, a .size file and a .label file. The log written here holds only the
        // SN line.
        const fs::path root = base.path() / (std::string("disk-") + letter);
        fs::create_directories(root);
        if (!tail.empty()) WriteHostFile(root / "Resource" / "snlog.bin", "SN:" + tail + "\r\n");
        const std::string entry(1, static_cast<char>(std::tolower(letter)));
        fs::create_directory_symlink(root, drives / (entry + ":"));
        WriteHostFile(drives / (entry + ":.size"), "7900000000");
        WriteHostFile(drives / (entry + ":.label"), std::string("DISK") + letter);
        return root;
    }

    // The shell command that runs the program with `args`, after `environment`.
    std::string Command(const std::string& args, const std::string& environment = "") const {
        // The settings before exec reach the program alone. NO_PROXY keeps a proxy setting from
        // rerouting the loopback requests. exec makes the shell's exit status the program's own,
        // and 2>&1 folds stderr into the captured text.
        return environment + " TAVRIX_UPDATE_SERVER=http://127.0.0.1:" + std::to_string(server->Port()) +
               " TAVRIX_DRIVES='" + drives.string() + "' NO_PROXY=127.0.0.1 exec '" + TAVRIX_CLI_PATH + "' " + args +
               " 2>&1";
    }

    CliRun Cli(const std::string& args, const std::string& environment = "") {
        const std::string command = Command(args, environment);
        CliRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
        // Reached at end of file, once all output is read; pclose then waits for the program to
        // exit.
        const int status = ::pclose(pipe);
        // A run ended by a signal also counts as -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
};

TEST_F(CliTest, UpdateSucceedsAndEjects) {
    const fs::path disk = Disk('E', "ABCD1234");
    const CliRun run = Cli("");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The status and message lines must come in this order, back to back.
    EXPECT_NE(run.out.find("status: PLEASE MAKE SURE YOUR PC IS ON INTERNET\n"
                           "status: Linking the server, please wait...\n"
                           "status: Updating, please wait...\n"
                           "message: Updated successfully.\n"
                           "         Please manually right-click on the disk and select Eject (J) And Then Remove "
                           "the device from PC\n"
                           "status: Updated successfully.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ReadHostFile(disk / "Function" / "code" / "KEY.p1"), "key");
    EXPECT_EQ(ReadHostFile(disk / "md5" / "KEY.p1.md5"), test::Md5Hex("key"));
    EXPECT_EQ(ReadHostFile(disk / "Resource" / "snlog.bin").substr(0, 11), "SN:ABCD1234");
    // After an update, the disk's label in the table is rewritten, padded with blanks to eleven
    // characters.
    EXPECT_EQ(ReadHostFile(drives / "e:.label"), "Dravolin   \n");
    // symlink_status is used, so a link left dangling would still count as not ejected.
    EXPECT_FALSE(fs::exists(fs::symlink_status(drives / "e:"))) << "ejected";
}

TEST_F(CliTest, FailuresGiveTheirMessageNumber) {
    struct Case {
        const char* name;
        std::string tail;
        std::vector<Fault> faults;
        std::function<void(const fs::path&)> arrange;
        int exitCode;
        std::string message;
    };
    // Each failure has its own code, shown alike in the exit code and the message number: 81
    // without a log, 82 for a three-character tail, 50 when listings are refused, 04 for reset
    // downloads, 05 when a folder takes a file's place on the disk, and 07 for wrong bytes.
    const std::vector<Case> cases = {
        {"no device update log", "", {}, nullptr, 81, "message: Update Failure 81\n"},
        {"a short serial", "ABC", {}, nullptr, 82, "message: Update Failure 82\n"},
        {"server refuses", "ABCD1234", {{FaultKind::kListing, FaultMode::kRefuse, 3}}, nullptr, 50,
         "message: Update Failure 50\n         Cannot connect Internet.\n"},
        {"downloads fail", "ABCD1234", {{FaultKind::kDownload, FaultMode::kReset, 3}}, nullptr, 4,
         "message: Update Failure 04\n"},
        {"the disk refuses a file", "ABCD1234", {},
         [](const fs::path& disk) { fs::create_directories(disk / "Resource" / "logomsg.drc"); }, 5,
         "message: Update Failure 05\n"},
        {"bad data (logomsg.drc goes unchecked)", "ABCD1234", {{FaultKind::kDownload, FaultMode::kWrongBytes, 2}}, nullptr, 7,
         "message: Update Failure 07\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty drive table and a newly made disk, and the server's
        // faults are set afresh.
        fs::remove_all(drives);
        fs::create_directories(drives);
        const fs::path disk = Disk('E', c.tail);
        fs::remove_all(disk / "Function");
        fs::remove_all(disk / "md5");
        if (c.arrange) c.arrange(disk);
        server->ClearFaults();
        for (const Fault& fault : c.faults) server->AddFault(fault);
        // One connection: the faults land on the requests they count (a
        // further connection would be given up at a reset, not the file).
        const CliRun run = Cli("--connections 1");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // A failed update never ejects the disk.
        EXPECT_TRUE(fs::exists(fs::symlink_status(drives / "e:"))) << "not ejected";
        fs::remove_all(disk);
    }
}

TEST_F(CliTest, NoDiskAtAll) {
    // No Disk call is made, so the drive table is empty.
    const CliRun run = Cli("");
    EXPECT_EQ(run.exitCode, 80) << run.out;
    EXPECT_NE(run.out.find("message: Update Failure 80\n         Device not detected and connect to PC via USB cable"),
              std::string::npos);
}

TEST_F(CliTest, DriveOptionAndList) {
    const fs::path e = Disk('E', "EEEE0001");
    const fs::path f = Disk('F', "FFFF0001");
    Disk('G', "");

    const CliRun list = Cli("--list");
    EXPECT_EQ(list.exitCode, 0);
    // E: is listed with a star, F: and G: without. G: has no log, so its SN reads (none).
    EXPECT_NE(list.out.find("* E: DISKE"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("SN: KQM524EEEE0001"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  F: DISKF"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  G: DISKG"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("SN: (none)"), std::string::npos) << list.out;

    // --drive takes the letter in lower case. Only F: is updated, and the server log shows the
    // tail F: sent.
    const CliRun update = Cli("--connections 2 --drive f:");
    EXPECT_EQ(update.exitCode, 0) << update.out;
    EXPECT_TRUE(fs::exists(f / "Function" / "code" / "KEY.p1"));
    EXPECT_FALSE(fs::exists(e / "Function")) << "only the chosen disk";
    server->Stop();  // its log is read once its threads are done
    EXPECT_NE(serverLog.str().find("sn=\"FFFF0001\""), std::string::npos);

    // A usage error, each: nothing is updated.
    for (const char* args : {"--drive Q:", "--drive", "--bogus", "--connections 0", "--connections 17",
                             "--connections x", "--connections 2x", "--connections", "--drive e: --connections",
                             "--list --connections 2", "--connections 1 --check-link EEEE0001"})
        EXPECT_EQ(Cli(args).exitCode, 2) << args;
    // Not even the valid parts of a rejected command line start an update on E:.
    EXPECT_FALSE(fs::exists(e / "Function"));
}

// The program started in the background, its output to `out`; its process id.
pid_t Start(const std::string& command, const fs::path& out) {
    // This comes after the 2>&1 that Command ends with, so stdout goes to `out` while stderr stays
    // on the test's own output.
    const std::string redirected = command + " >'" + out.string() + "'";
    // The child runs the command line through sh and exits with 127 only if exec itself fails. The
    // parent gets the child's pid, or -1 if fork fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", redirected.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    // Returns -1 when the wait fails or the process did not exit normally, as after SIGKILL.
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (at most 20 s) until the server has received a download.
bool DownloadArrived(server::UpdateServer& server) {
    // 2000 polls 10 ms apart make the 20 s.
    for (int i = 0; i < 2000; ++i) {
        const server::RequestCounts counts = server.Counts();
        if (counts.downloadGet + counts.downloadPost > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One job per disk, across programs: while a job runs on a disk, a second
// one there (the terminal program started twice) writes nothing, says so
// and ends with its own code; once the first has ended, however it ended
// (a kill leaves no lock behind), the next job updates.
TEST_F(CliTest, OneJobPerDisk) {
    const struct {
        const char* name;
        bool killFirst;
        int secondExit;
    } kCases[] = {
        {.name = "while the first job runs", .killFirst = false, .secondExit = 8},
        {.name = "after the first job was killed", .killFirst = true, .secondExit = 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drives);
        fs::create_directories(drives);
        const fs::path disk = Disk('E', "ABCD1234");
        server->ClearFaults();
        server->ResetCounts();
        // One download is held, so the first job stalls inside its update while the disk is in
        // use.
        server->AddFault({.kind = FaultKind::kDownload, .mode = FaultMode::kHold, .count = 1});
        const pid_t first = Start(Command(""), base.path() / "first.out");
        ASSERT_TRUE(DownloadArrived(*server)) << "the first job holds on its first download";
        if (c.killFirst) {
            ::kill(first, SIGKILL);
            EXPECT_EQ(ExitCodeOf(first), -1);
            // The held download is released before the second job runs.
            server->ClearFaults();
        }
        // Snapshots of the disk and its label, to show that a refused second job changes neither.
        const std::map<std::string, std::string> before = test::HostTree(disk);
        const std::string labelBefore = ReadHostFile(drives / "e:.label");

        const CliRun second = Cli("");
        EXPECT_EQ(second.exitCode, c.secondExit) << second.out;
        if (c.secondExit == 8) {
            EXPECT_NE(second.out.find("message: Update Failure 08\n         This disk is being updated by another "
                                      "window or program."),
                      std::string::npos)
                << second.out;
            EXPECT_EQ(test::HostTree(disk), before) << "the second job wrote nothing";
            EXPECT_EQ(ReadHostFile(drives / "e:.label"), labelBefore) << "not even the label";
            EXPECT_TRUE(fs::exists(fs::symlink_status(drives / "e:"))) << "nor ejected it";
            server->ClearFaults();  // the first job's download goes out
            // With its download let go, the first job finishes and exits 0.
            EXPECT_EQ(ExitCodeOf(first), 0) << ReadHostFile(base.path() / "first.out");
        }
        // Either way the disk ends up updated, by the first job or by the second.
        EXPECT_EQ(ReadHostFile(disk / "Function" / "code" / "KEY.p1"), "key");
        EXPECT_EQ(ReadHostFile(disk / "Resource" / "logomsg.drc"), "logo");
        fs::remove_all(disk);
    }
}

// The serial's bytes never pass through the PC's locale: read, sent and
// written back as they are, under any locale (cron and services run
// without a UTF-8 one).
TEST_F(CliTest, SerialBytesWhateverTheLocale) {
    // A tail whose first two bytes lie above 0x7F. The server holds a tree named by those raw
    // bytes, with a file only this device gets.
    const std::string tail = "\xE9\xE8" "ABCDEF";
    WriteHostFile(base.path() / "server" / tail / "g_code" / "KEY.p1", "this device's key");
    WriteHostFile(base.path() / "server" / tail / "only-this-device.bin", "mine");
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        fs::remove_all(drives);
        fs::create_directories(drives);
        const fs::path disk = Disk('E', tail);
        const CliRun list = Cli("--list", locale);
        // The listing's expected text is the same under both locales.
        EXPECT_NE(list.out.find("SN: KQM524\xC3\xA9\xC3\xA8" "ABCDEF"), std::string::npos) << list.out;
        const CliRun run = Cli("", locale);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        // The file found only in the tail's own tree shows the tail reached the server byte for
        // byte.
        EXPECT_EQ(ReadHostFile(disk / "only-this-device.bin"), "mine") << "the tree of this serial";
        // 13 bytes: SN:, the eight bytes of the tail, and CRLF, read back unchanged.
        EXPECT_EQ(ReadHostFile(disk / "Resource" / "snlog.bin").substr(0, 13), "SN:" + tail + "\r\n");
        fs::remove_all(disk);
    }
}

}  // namespace
}  // namespace tavrix
