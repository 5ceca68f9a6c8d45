// Paths that try to leave the device tree: refused by the listing and by both
// downloads, and nothing outside the tree ever comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "raw_connection.h"
#include "server_fixture.h"
#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

// Written into every file outside the served tree; finding it in any reply body would mean a path
// got out of the tree.
constexpr std::string_view kSecret = "TOP-SECRET-CONTENT";

// One real file inside the default tree; copies of the secret beside the trees, beside the root
// and inside the kSerial tree; and two symlinks inside the tree that point out of it.
class PathEscapeTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/g_code/a.p1", "inside");
        Write("root/secret.txt", kSecret);  // beside the trees
        Write("secret.txt", kSecret);       // beside the root
        Write(std::string("root/") + std::string(kSerial) + "/secret.txt",
              kSecret);  // another tree
        // link.p1 is a file symlink in g_code that points at root/secret.txt, and up is a
        // directory symlink back to the root, so up/secret.txt names the same secret.
        std::filesystem::create_symlink(Root() / "secret.txt", Root() / "_default/g_code/link.p1");
        std::filesystem::create_directory_symlink(Root(), Root() / "_default/up");
        StartServer();
    }
};

// Form values as sent: the tool writes "/" as %2F and escapes nothing else,
// and the server decodes nothing else either.
const std::vector<std::pair<const char*, std::string>> kEscapes = {
    {"parent of the tree", "%2Fallfile%2F.."},
    {"parent inside the path", "%2Fallfile%2F..%2Fsecret.txt"},
    {"two levels up", "%2Fallfile%2Fg_code%2F..%2F..%2Fsecret.txt"},
    {"escaped dots", "%2Fallfile%2F%2E%2E%2Fsecret.txt"},
    {"dot component", "%2Fallfile%2F.%2Fg_code%2Fa.p1"},
    {"backslashes", "%2Fallfile%2F..%5Csecret.txt"},
    {"backslash separator", "%2Fallfile%5Cg_code%5Ca.p1"},
    {"raw backslashes", "%2Fallfile%2F..\\secret.txt"},
    {"raw backslash separator", "%2Fallfile\\g_code\\a.p1"},
    {"raw dots with a lower-case slash", "%2Fallfile%2F..%2fsecret.txt"},
    {"absolute-looking", "%2Fallfile%2F%2Fetc%2Fpasswd"},
    {"absolute path", "%2Fetc%2Fpasswd"},
    {"not under allfile", "%2Fsecret.txt"},
    {"allfile as a prefix", "%2Fallfilex%2Fsecret.txt"},
    {"relative", "allfile%2Fg_code%2Fa.p1"},
    {"NUL byte", "%2Fallfile%2Fg_code%2Fa.p1%00.txt"},
    {"raw NUL byte", std::string("%2Fallfile%2Fg_code%2Fa.p1") + '\0' + ".txt"},
    {"other tree by parent", "%2Fallfile%2F..%2F..%2FSN000001%2Fsecret.txt"},
};

// Each escape is posted as dirPath. The reply must still be HTTP 200 with parseable JSON, but it
// must be a refusal that carries a message and lists no entries.
TEST_F(PathEscapeTest, ListingRefusesWithMessage) {
    for (const auto& [name, path] : kEscapes) {
        SCOPED_TRACE(name);
        std::string body;
        ASSERT_EQ(client_.PostText(Base() + "/rs/user/getFiles", "dirPath=" + path + "&sn=ZZ999999",
                                   body),
                  kHttpOk);
        ListingReply reply;
        ASSERT_TRUE(parser_.Parse(body, reply)) << body;
        EXPECT_FALSE(reply.Accepted());
        EXPECT_FALSE(reply.returnMessage.empty());
        EXPECT_TRUE(reply.list.empty());
    }
}

// The same escapes, sent as the form's file field, must each give 404, and the secret must not
// appear anywhere in the body.
TEST_F(PathEscapeTest, FormDownloadIs404WithoutTheSecret) {
    for (const auto& [name, path] : kEscapes) {
        SCOPED_TRACE(name);
        const auto reply = Exchange(
            Port(), ToolRequest("POST", "/rs/user/download", "file=" + path + "&sn=ZZ999999"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        EXPECT_EQ(reply->body.find(kSecret), std::string::npos);
    }
}

TEST_F(PathEscapeTest, AddressDownloadIs404WithoutTheSecret) {
    // Sent raw: the tool's client would resolve literal dot segments itself.
    const std::vector<std::pair<const char*, std::string>> targets = {
        {"parent", "/rs/user/download/allfile/../secret.txt"},
        {"two levels up", "/rs/user/download/allfile/g_code/../../secret.txt"},
        {"escaped dots", "/rs/user/download/allfile/%2E%2E/secret.txt"},
        {"escaped slash and dots", "/rs/user/download/allfile%2F..%2Fsecret.txt"},
        {"backslash", "/rs/user/download/allfile/..%5Csecret.txt"},
        {"absolute-looking", "/rs/user/download/allfile//etc/passwd"},
        {"not under allfile", "/rs/user/download/secret.txt"},
        {"NUL byte", "/rs/user/download/allfile/g_code/a.p1%00"},
        {"other tree", "/rs/user/download/allfile/../../SN000001/secret.txt"},
    };
    // The same sn query as the form tests is appended after each target, so only the path itself
    // differs from case to case.
    for (const auto& [name, target] : targets) {
        SCOPED_TRACE(name);
        const auto reply = Exchange(Port(), ToolRequest("GET", target + "?sn=ZZ999999", ""));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        EXPECT_EQ(reply->body.find(kSecret), std::string::npos);
    }
}

// Listing g_code shows only a.p1 and leaves out link.p1, and listing through the directory link is
// refused with returnCode 0003.
TEST_F(PathEscapeTest, LinksInsideTheTreeAreNotFollowed) {
    ListingReply listing;
    ASSERT_EQ(List("/allfile/g_code", kOtherSerial, listing), kHttpOk);
    ASSERT_EQ(listing.list.size(), 1u);
    EXPECT_EQ(listing.list[0].filename, "a.p1");

    ListingReply up;
    ASSERT_EQ(List("/allfile/up", kOtherSerial, up), kHttpOk);
    EXPECT_EQ(up.returnCode, "0003");

    for (const char* path : {"/allfile/g_code/link.p1", "/allfile/up/secret.txt"}) {
        SCOPED_TRACE(path);
        // Each linked path is tried by both the form download and the address download.
        for (const std::string& request :
             {ToolRequest("POST", "/rs/user/download", FormDownloadBody(path, kOtherSerial)),
              ToolRequest("GET", AddressTarget(path, kOtherSerial), "")}) {
            const auto reply = Exchange(Port(), request);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 404);
            EXPECT_EQ(reply->body.find(kSecret), std::string::npos);
        }
    }
}

// This is the control for the refusals above: with the same fixture and serial, a path that stays
// in the tree is served, so those refusals come from the paths alone.
TEST_F(PathEscapeTest, TheSafePathStillWorks) {
    // The same server serves the file the escapes above were built around.
    std::string bytes;
    ASSERT_EQ(DownloadByPost("/allfile/g_code/a.p1", kOtherSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, "inside");
}

}  // namespace
}  // namespace tavrix::server::test
