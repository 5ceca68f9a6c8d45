// The walk's requests over several connections, against the reference
// server: a server that will not keep further connections, one file that
// fails among downloads under way at once, and the requests themselves,
// byte for byte, over one connection and over several.
#include <algorithm>
#include <set>

#include "device/temp_names.h"
#include "net/escape_slashes.h"
#include "integration/mirror_fixture.h"
#include "support/connection_gate.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::ConnectionGate;
using test::FakeExchange;
using test::Md5Hex;
using test::RecordedRequest;

class ConnectionPoolTest : public test::MirrorTest {
protected:
    // Enough files in enough folders that downloads overlap and the pool
    // opens every connection it may, each name once (checksum files are
    // kept by name alone);
    // one large enough to be hashed on the pipe and staged while its
    // digest is finished.
    void PutTree() {
        for (int d = 0; d < 4; ++d)
            for (int i = 0; i < 12; ++i)
                PutFile("d" + std::to_string(d) + "/d" + std::to_string(d) + "f" + std::to_string(i) + ".bin",
                        std::string(1000 + 37 * static_cast<std::size_t>(i) + static_cast<std::size_t>(d),
                                    static_cast<char>('a' + i)));
        PutFile("g_code/BOOT.p1", std::string(300 * 1024, 'x'));
        PutFile("g_disp/MENU.bin", "menu");
        PutFile("top.bin", "top");
    }
    void PutFile(const std::string& path, const std::string& content) {
        Put(path, content);
        files[path] = content;
    }

    // In front of the server: a gate refusing the connections numbered `refused`.
    void StartGated(std::set<int> refused = {},
                    ConnectionGate::Refusal refusal = ConnectionGate::Refusal::kResetAtOnce,
                    test::InterceptingHttp::Hook hook = {}) {
        f.reset();
        gate.reset();
        serverBase = [this, refused, refusal](int port) {
            gate = std::make_unique<ConnectionGate>(port, refused, refusal);
            return gate->Base();
        };
        hookOnEveryConnection = true;
        Start(std::move(hook));
    }

    static std::string DiskPathOf(const std::string& path) {
        if (path.starts_with("g_code/") || path.starts_with("g_disp/"))
            return "Function/code/" + fs::path(path).filename().string();
        return path;
    }

    // Every file of the tree on the disk with its checksum file, but `except`.
    void ExpectMirrored(const std::string& except = "") {
        const std::map<std::string, std::string> disk = Disk();
        for (const auto& [path, content] : files) {
            if (path == except) continue;
            const auto data = disk.find(DiskPathOf(path));
            ASSERT_NE(data, disk.end()) << path;
            EXPECT_EQ(data->second, content) << path;
            const auto md5 = disk.find("md5/" + fs::path(path).filename().string() + ".md5");
            ASSERT_NE(md5, disk.end()) << path;
            EXPECT_EQ(md5->second, Md5Hex(content)) << path;
        }
    }

    // No temporary file anywhere, and no checksum file that vouches for
    // other bytes than its file's.
    void ExpectNothingFalse() {
        const std::map<std::string, std::string> disk = Disk();
        for (const auto& [path, content] : disk) {
            EXPECT_FALSE(IsTempName(fs::path(path).filename().string())) << path;
            if (!path.starts_with("md5/") || content.empty()) continue;
            const std::string name = fs::path(path).stem().string();
            for (const auto& [treePath, treeContent] : files)
                if (fs::path(treePath).filename() == name) {
                    const auto data = disk.find(DiskPathOf(treePath));
                    ASSERT_NE(data, disk.end()) << path << " vouches for a missing file";
                    EXPECT_EQ(Md5Hex(data->second), content) << path;
                }
        }
    }

    std::map<std::string, std::string> files;
    std::unique_ptr<ConnectionGate> gate;
};

TEST_F(ConnectionPoolTest, FurtherConnectionsRefusedOrResetCostNoFile) {
    using Refusal = ConnectionGate::Refusal;
    std::set<int> everyFurther;
    for (int n = 2; n <= 40; ++n) everyFurther.insert(n);
    const struct {
        const char* name;
        std::set<int> refused;
        Refusal refusal;
    } cases[] = {
        {"the second reset at once", {2}, Refusal::kResetAtOnce},
        {"the second and third reset at once", {2, 3}, Refusal::kResetAtOnce},
        {"the third reset at its request", {3}, Refusal::kResetAfterRequest},
        {"the second and third reset at their requests", {2, 3}, Refusal::kResetAfterRequest},
        {"every further one reset", everyFurther, Refusal::kResetAtOnce},
        {"the third answered with a busy page", {3}, Refusal::kBusyPage},
        {"every further one answered with a busy page", everyFurther, Refusal::kBusyPage},
    };
    PutTree();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartGated(c.refused, c.refusal);
        ASSERT_EQ(Job(), 0);
        ExpectMirrored();
        ExpectNothingFalse();
        EXPECT_GE(gate->Refused(), 1);
        // Each refused connection is given up for the rest of the walk, and
        // no other.
        EXPECT_EQ(f->mirror.ConnectionsDropped(), gate->Refused());
        EXPECT_EQ(f->mirror.ConnectionsOpened(), gate->Accepted());
    }
}

// A server that answers every connection: the pool opens them one after
// another, as far as it may.
TEST_F(ConnectionPoolTest, OpensFurtherConnectionsOnlyAsFarAsAllowed) {
    PutTree();
    for (const int most : {1, 2, ConnectionPool::kDefaultConnections}) {
        SCOPED_TRACE(most);
        StartGated();
        f->mirror.SetConnections(most);
        ASSERT_EQ(Job(), 0);
        ExpectMirrored();
        EXPECT_EQ(f->mirror.ConnectionsOpened(), most);
        EXPECT_EQ(gate->Accepted(), most);
        EXPECT_EQ(f->mirror.ConnectionsDropped(), 0);
    }
}

// Every request the walk makes, as the bytes that went over the wire: the
// same over one connection as over several, and the order of one
// connection is the walk's own (the fault matrix depends on it).
TEST_F(ConnectionPoolTest, RequestsAreTheSameBytesOverOneConnectionOrSeveral) {
    PutTree();
    std::map<int, std::vector<std::string>> sent;  // connections -> requests
    for (const int most : {1, ConnectionPool::kDefaultConnections}) {
        StartGated();
        f->mirror.SetConnections(most);
        ASSERT_EQ(Job(), 0);
        // Each run has a gate of its own: its port aside, in the Host line.
        const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(gate->Port()) + "\r\n";
        for (const std::string& bytes : gate->Sent())
            for (std::string& request : test::SplitRequests(bytes)) {
                if (const std::size_t at = request.find(host); at != std::string::npos)
                    request.replace(at, host.size(), "\r\nHost: 127.0.0.1:PORT\r\n");
                sent[most].push_back(std::move(request));
            }
        EXPECT_EQ(gate->Accepted(), most);
    }
    const std::vector<std::string>& one = sent[1];
    ASSERT_EQ(one.size(), files.size() + 7);  // a listing for the root and each of its six folders
    EXPECT_TRUE(one.front().starts_with("POST /rs/user/getFiles HTTP/1.0\r\n")) << one.front();
    for (const std::string& request : one) {
        EXPECT_NE(request.find("\r\nAccept: *,*/*\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << request;
    }
    std::vector<std::string> several = sent[ConnectionPool::kDefaultConnections];
    std::vector<std::string> sortedOne = one;
    std::sort(sortedOne.begin(), sortedOne.end());
    std::sort(several.begin(), several.end());
    ASSERT_EQ(several.size(), sortedOne.size());
    const auto [mine, theirs] = std::mismatch(several.begin(), several.end(), sortedOne.begin());
    if (mine != several.end()) ADD_FAILURE() << "over several connections:\n" << *mine << "\nover one:\n" << *theirs;
}

// One file that fails, whichever way, among downloads under way at once:
// the walk ends with the failure a walk over one connection meets, nothing
// false is left on the disk, and no temporary file.
TEST_F(ConnectionPoolTest, OneFailingFileEndsTheWalkAsOverOneConnection) {
    PutTree();
    const struct {
        const char* name;
        std::string path;  // of the file that fails
        std::optional<FakeExchange> answer;  // what its download gets; none: the server's
        std::string failRenameTo;            // the disk refuses its name
        int kind;
    } cases[] = {
        {"no answer for a small file", "d2/d2f5.bin", FakeExchange{kHttpFailed, ""}, "", kFailureNetwork},
        {"no answer for the large file", "g_code/BOOT.p1", FakeExchange{kHttpFailed, ""}, "", kFailureNetwork},
        {"other bytes for a small file", "d2/d2f5.bin", FakeExchange{kHttpOk, "not these"}, "", kFailureData},
        {"other bytes for the large file", "g_code/BOOT.p1", FakeExchange{kHttpOk, std::string(300 * 1024, 'y')},
         "", kFailureData},
        {"the disk refuses a small file", "d2/d2f5.bin", std::nullopt, "d2/d2f5.bin", kFailureDisk},
    };
    for (const auto& c : cases) {
        std::map<int, std::vector<std::string>> told;  // connections -> what the window was told
        for (const int most : {1, ConnectionPool::kDefaultConnections}) {
            SCOPED_TRACE(std::string(c.name) + ", connections " + std::to_string(most));
            const std::string failing = "/allfile/" + c.path;
            const auto faulty = std::make_shared<std::atomic<bool>>(true);
            StartGated({}, ConnectionGate::Refusal::kResetAtOnce,
                       [failing, faulty, answer = c.answer](const RecordedRequest& r) -> std::optional<FakeExchange> {
                           const bool download = !r.url.ends_with("/rs/user/getFiles");
                           const bool it = r.url.find(failing + "?") != std::string::npos ||
                                           r.body.find(EscapeSlashes(failing) + "&") != std::string::npos;
                           if (*faulty && download && it) return answer;
                           return std::nullopt;
                       });
            f->faults->failRenameTo = c.failRenameTo;
            f->mirror.SetConnections(most);
            EXPECT_EQ(Job(), c.kind);
            EXPECT_EQ(f->mirror.FailureKind(), c.kind);
            if (most > 1) {
                EXPECT_GT(gate->Accepted(), 1);
            }
            ExpectNothingFalse();
            for (const test::ShownMessage& m : f->window.Messages()) told[most].push_back(m.text);
            told[most].push_back(f->status.Text());
            // The next update, without the fault, completes the tree.
            f->faults->failRenameTo.clear();
            *faulty = false;
            ASSERT_EQ(Job(), 0);
            ExpectMirrored();
        }
        EXPECT_EQ(told[1], told[ConnectionPool::kDefaultConnections]) << c.name;
    }
}

}  // namespace
}  // namespace tavrix
