// Downloads by form and by address through the tool's client: exact bytes,
// awkward names, unknown files.
#include <gtest/gtest.h>

#include <random>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// A fixed seed gives the same bytes on every run, so a failure repeats; each of the 256 byte
// values can occur.
std::string RandomBytes(std::size_t n) {
    std::mt19937 gen(20240611);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

// The length is given so that the NULs survive: a string built from the pointer alone would end at
// the first byte.
const std::string kBinary("\x00\x01\x02\x00\xff\xfe\x00 tail\r\n\x00", 15);
// 3 MiB plus 17 leaves a partial last block for any power-of-two read size above one byte.
const std::string kBig = RandomBytes(3 * 1024 * 1024 + 17);  // several reads of the file

class DownloadTest : public ServerFixture {
protected:
    // Files under _default serve any serial that has no tree of its own; kSerial's own tree holds
    // a different bin.p1, so the last case shows that its own tree is used in place of the
    // default.
    void SetUp() override {
        Write("root/_default/g_code/bin.p1", kBinary);
        Write("root/_default/big.bin", kBig);
        Write("root/_default/empty.bin", "");
        Write("root/_default/with blank.txt", "blank");
        Write("root/_default/\xE4\xB8\xAD\xE6\x96\x87/\xC3\xA9l\xC3\xA8ve.txt", "utf8");
        Write(std::string("root/") + std::string(kSerial) + "/g_code/bin.p1", "own tree");
        StartServer();
    }
};

TEST_F(DownloadTest, BothFormsDeliverExactBytes) {
    struct Case {
        const char* path;
        std::string_view serial;
        // A reference: the strings declared above must outlive `cases`.
        const std::string& bytes;
    };
    const std::string ownTree = "own tree";
    const std::string blank = "blank";
    const std::string utf8 = "utf8";
    const std::string none;
    const std::vector<Case> cases = {
        {"/allfile/g_code/bin.p1", kOtherSerial, kBinary},
        {"/allfile/big.bin", kOtherSerial, kBig},
        {"/allfile/empty.bin", kOtherSerial, none},
        {"/allfile/with blank.txt", kOtherSerial, blank},
        {"/allfile/\xE4\xB8\xAD\xE6\x96\x87/\xC3\xA9l\xC3\xA8ve.txt", kOtherSerial, utf8},
        {"/allfile/g_code/bin.p1", kSerial, ownTree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Filled with text first, so an empty download has to overwrite it, and the empty.bin case
        // cannot pass by leaving it untouched.
        std::string byPost = "not read";
        ASSERT_EQ(DownloadByPost(c.path, c.serial, byPost), kHttpOk);
        // EXPECT_TRUE in place of EXPECT_EQ, so a mismatch on the 3 MiB file prints only a size
        // rather than both bodies.
        EXPECT_TRUE(byPost == c.bytes) << "POST body differs, " << byPost.size() << " bytes";
        std::string byGet = "not read";
        ASSERT_EQ(DownloadByGet(c.path, c.serial, byGet), kHttpOk);
        EXPECT_TRUE(byGet == c.bytes) << "GET body differs, " << byGet.size() << " bytes";
    }
}

TEST_F(DownloadTest, RepliesAreOctetStreamWithContentLength) {
    const std::vector<std::string> requests = {
        ToolRequest("POST", "/rs/user/download",
                    DownloadForm("/allfile/g_code/bin.p1", kOtherSerial)),
        ToolRequest("GET", "/rs/user/download/allfile/g_code/bin.p1?sn=ZZ999999", ""),
        ToolRequest("GET", "/rs/user/download/allfile/with%20blank.txt?sn=ZZ999999", ""),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        const std::optional<RawReply> reply = Exchange(Port(), request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->Header("Content-Type"), "application/octet-stream");
        // Exactly this spelling: the tool looks for it as it is.
        EXPECT_NE(reply->head.find("\r\nContent-Length: "), std::string::npos);
        // The declared length must match the bytes actually sent.
        EXPECT_EQ(reply->body.size(), std::stoul(*reply->Header("Content-Length")));
    }
}

TEST_F(DownloadTest, UnknownFilesAndSerialsAre404) {
    struct Case {
        const char* name;
        std::string request;
        const char* code;  // returnCode in the body
    };
    // 0004 is used for a missing file or a folder, 0001 for a missing serial or one named "SN",
    // 0002 for a missing file field or a bad escape in an address. In a form, %2F reads as a slash
    // but %2E and + stay as they are, so neither of those paths names an existing file.
    const std::vector<Case> cases = {
        {"missing file by form",
         ToolRequest("POST", "/rs/user/download",
                     DownloadForm("/allfile/missing.bin", kOtherSerial)),
         "0004"},
        {"missing file by address",
         ToolRequest("GET", "/rs/user/download/allfile/missing.bin?sn=ZZ999999", ""), "0004"},
        {"folder by form",
         ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/g_code", kOtherSerial)),
         "0004"},
        {"folder by address",
         ToolRequest("GET", "/rs/user/download/allfile/g_code?sn=ZZ999999", ""), "0004"},
        {"no serial by address", ToolRequest("GET", "/rs/user/download/allfile/g_code/bin.p1", ""),
         "0001"},
        {"serial query in other letters",
         ToolRequest("GET", "/rs/user/download/allfile/g_code/bin.p1?SN=ZZ999999", ""), "0001"},
        {"no serial by form", ToolRequest("POST", "/rs/user/download", "file=%2Fallfile%2Fbig.bin"),
         "0001"},
        {"no file field", ToolRequest("POST", "/rs/user/download", "sn=ZZ999999"), "0002"},
        {"malformed escape",
         ToolRequest("GET", "/rs/user/download/allfile/g_code/bin%zz.p1?sn=ZZ999999", ""), "0002"},
        {"cut escape",
         ToolRequest("GET", "/rs/user/download/allfile/g_code/bin.p1%4?sn=ZZ999999", ""), "0002"},
        {"escape in a form path is a name",
         ToolRequest("POST", "/rs/user/download", "file=%2Fallfile%2Fbig%2Ebin&sn=ZZ999999"),
         "0004"},
        {"plus in a form path is a plus",
         ToolRequest("POST", "/rs/user/download", "file=%2Fallfile%2Fwith+blank.txt&sn=ZZ999999"),
         "0004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RawReply> reply = Exchange(Port(), c.request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        EXPECT_NE(reply->body.find("\"returnCode\":\"" + std::string(c.code) + "\""),
                  std::string::npos)
            << reply->body;
        // An error reply is a short JSON code and never a file or a page.
        EXPECT_LT(reply->body.size(), 200u);
    }
}

// Only kSerial has a tree, and there is no _default, so any other serial finds no file.
class DownloadNoDefaultTest : public ServerFixture {
protected:
    void SetUp() override {
        Write(std::string("root/") + std::string(kSerial) + "/a.bin", "mine");
        StartServer();
    }
};

TEST_F(DownloadNoDefaultTest, SerialWithoutTreeGets404) {
    for (const std::string& request :
         {ToolRequest("POST", "/rs/user/download", DownloadForm("/allfile/a.bin", kOtherSerial)),
          ToolRequest("GET", "/rs/user/download/allfile/a.bin?sn=ZZ999999", "")}) {
        SCOPED_TRACE(request);
        const std::optional<RawReply> reply = Exchange(Port(), request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
    }
    std::string bytes;
    // The owner's serial still gets its own file.
    ASSERT_EQ(DownloadByGet("/allfile/a.bin", kSerial, bytes), kHttpOk);
    EXPECT_EQ(bytes, "mine");
}

}  // namespace
}  // namespace tavrix::server::test
