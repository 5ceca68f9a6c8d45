// tavrix-update-cli end to end: the reference update server in this process,
// emulated drives in a temporary folder, the program run as a technician's
// script runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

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

struct CliRun {
    int exitCode = -1;
    std::string out;
};

class CliTest : public ::testing::Test {
protected:
    test::TempFolder base;
    fs::path tree = base.path() / "server" / "_default";
    fs::path drives = base.path() / "drives";
    std::ostringstream serverLog;  // read only once the server has stopped
    std::unique_ptr<server::UpdateServer> server;

    void SetUp() override {
        WriteHostFile(tree / "g_code" / "KEY.p1", "key");
        WriteHostFile(tree / "Resource" / "logomsg.drc", "logo");
        fs::create_directories(drives);
        server = std::make_unique<server::UpdateServer>(server::ServerOptions{
            .root = base.path() / "server", .bind = "127.0.0.1", .port = 0, .log = &serverLog});
        ASSERT_TRUE(server->Start());
    }

    // A device disk: its folder, linked into the drive table, with a log
    // holding `tail` (none when empty).
    fs::path Disk(char letter, const std::string& tail) {
        const fs::path root = base.path() / (std::string("disk-") + letter);
        fs::create_directories(root);
        if (!tail.empty()) WriteHostFile(root / "Resource" / "snlog.bin", "SN:" + tail + "\r\n");
        const std::string entry(1, static_cast<char>(std::tolower(letter)));
        fs::create_directory_symlink(root, drives / (entry + ":"));
        WriteHostFile(drives / (entry + ":.size"), "7900000000");
        WriteHostFile(drives / (entry + ":.label"), std::string("DISK") + letter);
        return root;
    }

    CliRun Cli(const std::string& args) {
        const std::string command = "TAVRIX_UPDATE_SERVER=http://127.0.0.1:" + std::to_string(server->Port()) +
                                    " TAVRIX_DRIVES='" + drives.string() + "' NO_PROXY=127.0.0.1 '" +
                                    TAVRIX_CLI_PATH + "' " + args + " 2>&1";
        CliRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return run;
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
        const int status = ::pclose(pipe);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }
};

TEST_F(CliTest, UpdateSucceedsAndEjects) {
    const fs::path disk = Disk('E', "ABCD1234");
    const CliRun run = Cli("");
    EXPECT_EQ(run.exitCode, 0) << run.out;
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
    EXPECT_EQ(ReadHostFile(drives / "e:.label"), "Dravolin   \n");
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
        fs::remove_all(drives);
        fs::create_directories(drives);
        const fs::path disk = Disk('E', c.tail);
        fs::remove_all(disk / "Function");
        fs::remove_all(disk / "md5");
        if (c.arrange) c.arrange(disk);
        server->ClearFaults();
        for (const Fault& fault : c.faults) server->AddFault(fault);
        const CliRun run = Cli("");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_TRUE(fs::exists(fs::symlink_status(drives / "e:"))) << "not ejected";
        fs::remove_all(disk);
    }
}

TEST_F(CliTest, NoDiskAtAll) {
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
    EXPECT_NE(list.out.find("* E: DISKE"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("SN: KQM524EEEE0001"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  F: DISKF"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  G: DISKG"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("SN: (none)"), std::string::npos) << list.out;

    const CliRun update = Cli("--drive f:");
    EXPECT_EQ(update.exitCode, 0) << update.out;
    EXPECT_TRUE(fs::exists(f / "Function" / "code" / "KEY.p1"));
    EXPECT_FALSE(fs::exists(e / "Function")) << "only the chosen disk";
    server->Stop();  // its log is read once its threads are done
    EXPECT_NE(serverLog.str().find("sn=\"FFFF0001\""), std::string::npos);

    EXPECT_EQ(Cli("--drive Q:").exitCode, 2);
    EXPECT_EQ(Cli("--drive").exitCode, 2);
    EXPECT_EQ(Cli("--bogus").exitCode, 2);
}

}  // namespace
}  // namespace tavrix
