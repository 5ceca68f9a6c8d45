// Trees and folders kept open between requests: whatever changes on disk
// after a request, the next one serves what is there now, never what was,
// and never anything outside the tree; and only a bounded number is kept.
#include "server/tree_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "raw_connection.h"
#include "server/device_tree.h"
#include "server_fixture.h"
#include "temp_tree.h"
#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "OUTSIDE-THE-TREE";

// The bytes of `name` in the open folder `dir`; "(none)" when it cannot be read.
std::string ReadIn(int dir, const std::string& name) {
    FileStamp stamp;
    const UniqueFd file = OpenFileAt(dir, name, &stamp);
    if (!file) return "(none)";
    std::string bytes(stamp.size, '\0');
    if (::pread(file.Get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return "(short)";
    return bytes;
}

class KeptFoldersTest : public ServerFixture {
protected:
    // The tree every case starts from, written afresh while the server runs.
    void WriteBaseTree() {
        fs::remove_all(Root());
        Write("root/_default/a/b/f.bin", "old bytes");
        Write("root/_default/top.bin", "top");
        Write(std::string("root/") + std::string(kSerial) + "/own.bin", "own");
        Write("outside/a/b/f.bin", kSecret);
        Write("outside/a/b/secret-only.bin", kSecret);
        Write("outside/top.bin", kSecret);
    }
    fs::path Outside() const { return Root().parent_path() / "outside"; }
    fs::path Default() const { return Root() / "_default"; }

    // Both downloads of `path` for `serial`: the status, and the body when
    // 200 (checked against its Content-Length); "different" when they differ.
    std::pair<int, std::string> Download(std::string_view path, std::string_view serial) {
        std::vector<std::pair<int, std::string>> got;
        for (const std::string& request :
             {ToolRequest("GET", AddressTarget(path, serial), ""),
              ToolRequest("POST", "/rs/user/download", FormDownloadBody(path, serial))}) {
            const std::optional<RawReply> reply = Exchange(Port(), request);
            if (!reply) return {0, "no reply"};
            EXPECT_EQ(reply->body.find(kSecret), std::string::npos);
            if (reply->status == 200) {
                EXPECT_EQ(reply->Header("Content-Length"), std::to_string(reply->body.size()));
            }
            got.emplace_back(reply->status, reply->status == 200 ? reply->body : "");
        }
        return got[0] == got[1] ? got[0] : std::pair{-1, std::string("different")};
    }
};

TEST_F(KeptFoldersTest, ChangesAfterARequestAreServedAtOnceAndNeverLeadOutside) {
    struct Case {
        const char* name;
        std::string path;
        std::string_view serial;
        std::function<void()> change;
        int status;
        std::string body;  // when 200
    };
    const auto renameAway = [](const fs::path& from) { fs::rename(from, fs::path(from) += "-old"); };
    const std::vector<Case> cases = {
        {"file rewritten longer", "/allfile/a/b/f.bin", kOtherSerial,
         [&] { Write("root/_default/a/b/f.bin", "new and longer bytes"); }, 200,
         "new and longer bytes"},
        {"file rewritten shorter", "/allfile/a/b/f.bin", kOtherSerial,
         [&] { Write("root/_default/a/b/f.bin", "x"); }, 200, "x"},
        {"file removed", "/allfile/a/b/f.bin", kOtherSerial,
         [&] { fs::remove(Default() / "a/b/f.bin"); }, 404, ""},
        {"path folder renamed and made anew", "/allfile/a/b/f.bin", kOtherSerial,
         [&] {
             renameAway(Default() / "a");
             Write("root/_default/a/b/f.bin", "in the new folder");
         },
         200, "in the new folder"},
        {"path folder swapped for a link outside", "/allfile/a/b/f.bin", kOtherSerial,
         [&] {
             renameAway(Default() / "a");
             fs::create_directory_symlink(Outside() / "a", Default() / "a");
         },
         404, ""},
        {"tree renamed and made anew", "/allfile/a/b/f.bin", kOtherSerial,
         [&] {
             renameAway(Default());
             Write("root/_default/a/b/f.bin", "in the new tree");
         },
         200, "in the new tree"},
        {"tree swapped for a link outside", "/allfile/top.bin", kOtherSerial,
         [&] {
             renameAway(Default());
             fs::create_directory_symlink(Outside(), Default());
         },
         404, ""},
        {"tree removed", "/allfile/top.bin", kOtherSerial, [&] { fs::remove_all(Default()); }, 404,
         ""},
        {"a tree of its own made for the serial", "/allfile/top.bin", kOtherSerial,
         [&] { Write(std::string("root/") + std::string(kOtherSerial) + "/top.bin", "its own"); },
         200, "its own"},
        {"the serial's own tree removed", "/allfile/top.bin", kSerial,
         [&] { fs::remove_all(Root() / kSerial); }, 200, "top"},
        {"root renamed and made anew", "/allfile/top.bin", kOtherSerial,
         [&] {
             renameAway(Root());
             Write("root/_default/top.bin", "in the new root");
         },
         200, "in the new root"},
    };
    WriteBaseTree();
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBaseTree();
        fs::remove_all(Root().parent_path() / "root-old");
        // Served once, so that what the request went through is kept open.
        const std::string before = c.serial == kSerial ? "/allfile/own.bin" : c.path;
        ASSERT_EQ(Download(before, c.serial).first, 200);
        ListingReply listed;
        ASSERT_EQ(List("/allfile/a/b", kOtherSerial, listed), kHttpOk);
        ASSERT_EQ(listed.returnCode, "0000");

        c.change();
        const auto [status, body] = Download(c.path, c.serial);
        EXPECT_EQ(status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(body, c.body);
        }
        // The folder listed is the one there now, and never the one outside.
        ListingReply reply;
        ASSERT_EQ(List("/allfile/a/b", kOtherSerial, reply), kHttpOk);
        for (const ListingEntry& entry : reply.list) EXPECT_NE(entry.filename, "secret-only.bin");
    }
    fs::remove_all(Root().parent_path() / "root-old");
}

// Serial folders each holding a file "id" with the serial's name.
class TreeFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* serial : {"S1", "S2", "S3", "S4", "S5"})
            temp_.Write(std::string(serial) + "/id", serial);
        temp_.Write("_default/id", "default");
    }
    TempTree temp_;
};

TEST_F(TreeFoldersTest, KeepsABoundedNumberEachOneTheRightTree) {
    TreeFolders trees(temp_.Path(), 2);
    // Held by a request while the folders are let go of.
    const DeviceTree held = trees.Open("S1");
    const std::vector<std::pair<const char*, const char*>> steps = {
        {"S1", "S1"}, {"S2", "S2"}, {"S3", "S3"}, {"S1", "S1"},           {"S4", "S4"},
        {"S5", "S5"}, {"S2", "S2"}, {"NOPE", "default"}, {"S3", "S3"},
    };
    for (const auto& [serial, id] : steps) {
        SCOPED_TRACE(serial);
        const DeviceTree tree = trees.Open(serial);
        ASSERT_TRUE(tree.dir);
        EXPECT_EQ(ReadIn(tree.Fd(), "id"), id);
        EXPECT_LE(trees.Kept(), 2u);
    }
    EXPECT_EQ(ReadIn(held.Fd(), "id"), "S1");
}

TEST_F(TreeFoldersTest, ATreeReplacedWhileOthersReadIsNeverMixedUp) {
    TreeFolders trees(temp_.Path(), 2);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (!done) {
                const std::string own = t % 2 == 0 ? "S1" : "S2";
                const std::string other = t % 2 == 0 ? "S2" : "S1";
                const DeviceTree tree = trees.Open(own);
                // Mid-swap a tree may be missing (the default then) or its id
                // half written; it is never the other serial's.
                if (tree.dir && ReadIn(tree.Fd(), "id").starts_with(other)) ++wrong;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        const fs::path tree = temp_.Path() / (round % 2 == 0 ? "S1" : "S2");
        fs::rename(tree, fs::path(tree) += "-old");
        temp_.Write(tree.filename().string() + "/id", tree.filename().string() + "-new");
        fs::remove_all(fs::path(tree) += "-old");
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(trees.Kept(), 2u);
}

}  // namespace
}  // namespace tavrix::server::test
