// One file fetched, checked and stored, against a scripted server.
#include <gtest/gtest.h>

#include <functional>

#include "support/app_fixture.h"
#include "support/fake_http.h"
#include "support/md5_hex.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;
using test::FakeExchange;
using test::FakeHttp;
using test::ReadHostFile;
using test::WriteHostFile;

// The length is given so the embedded NUL and control bytes stay part of the data instead of
// ending the string at the first zero.
const std::string kData("device file bytes\0\x01\x02", 20);
// Stands for an absent file in the expected data and checksum columns, so one string comparison
// covers both present and missing files.
const std::string kMissing = "<missing>";

std::string HostFileOrMissing(const fs::path& p) { return fs::exists(p) ? ReadHostFile(p) : kMissing; }

// One row of the table test: the listed folder, name and digest, the scripted server replies, an
// optional setup step, and what the state, request count and the two files must be afterwards.
struct FetchCase {
    const char* name;
    std::string serverDir;
    std::string fileName;
    std::string listedMd5;
    // One exchange per request, in order: the retry rows script three exchanges and expect three
    // requests.
    std::vector<FakeExchange> script;
    std::function<void(AppFixture&)> arrange;
    int failureKind;
    int counted;              // progressActive afterwards
    std::size_t requests;
    std::string data;         // content of the data file afterwards
    std::string checksum;     // content of the checksum file afterwards
};

class FetchFileTest : public ::testing::Test {
protected:
    // Each case gets a fresh fixture and fake server, so files left by one case never reach the
    // next.
    void Run(const FetchCase& c) {
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        FakeHttp& fake = *http;
        fake.script.assign(c.script.begin(), c.script.end());
        AppFixture f(std::move(http));
        fs::create_directories(f.root / "md5");
        fs::create_directories(f.root / "Function" / "code");
        fs::create_directories(f.root / "g_disp");
        fs::create_directories(f.root / "Resource");
        // Runs after the four folders exist, so a setup step can remove one of them to force a
        // disk failure.
        if (c.arrange) c.arrange(f);

        // Files listed under /g_code are stored in /Function/code on the device; every other
        // folder keeps its server path.
        const std::string diskDir = c.serverDir == "/g_code" ? "/Function/code" : c.serverDir;
        const std::string serverPath = c.serverDir + "/" + c.fileName;
        f.app.FetchFile(c.serverDir, serverPath, "E:" + diskDir + "/" + c.fileName,
                        "E:/md5/" + c.fileName + ".md5", c.listedMd5);

        EXPECT_EQ(f.state.failureKind, c.failureKind);
        EXPECT_EQ(f.state.progressActive, c.counted);
        EXPECT_EQ(fake.requests.size(), c.requests);
        // The leading slash is dropped because appending an absolute path to a filesystem path
        // would replace f.root rather than extend it.
        EXPECT_EQ(HostFileOrMissing(f.root / fs::path(diskDir.substr(1)) / c.fileName), c.data);
        EXPECT_EQ(HostFileOrMissing(f.root / "md5" / (c.fileName + ".md5")), c.checksum);
        // The /g_code folder is fetched by a form POST with the path encoded in the body ("/" as
        // %2F); any other folder is fetched by a GET with the path in the address.
        for (const auto& r : fake.requests) {
            if (c.serverDir == "/g_code") {
                EXPECT_EQ(r.verb, "POST");
                EXPECT_EQ(r.url, "http://update.test:6060/rs/user/download");
                EXPECT_EQ(r.body, "file=%2Fallfile%2Fg_code%2F" + c.fileName + "&sn=12345678");
            } else {
                EXPECT_EQ(r.verb, "GET");
                EXPECT_EQ(r.url, "http://update.test:6060/rs/user/download/allfile" + serverPath + "?sn=12345678");
                EXPECT_EQ(r.body, "");
            }
        }
    }
};

TEST_F(FetchFileTest, SingleFileCases) {
    const std::string md5 = test::Md5Hex(kData);
    std::string upper = md5;
    // Digits stay the same and only the hex letters change, so this digest names the same bytes in
    // capitals.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string wrong(32, '0');
    auto oldCopy = [](AppFixture& f) {
        WriteHostFile(f.root / "g_disp" / "a.bin", "old bytes");
        WriteHostFile(f.root / "md5" / "a.bin.md5", "old md5");
    };
    // Three failed requests end with kind 1 and leave the old copy. A zero-byte body writes
    // nothing and is no failure. A wrong, short or oversized (16 MiB plus one byte) download fails
    // with kind 3 and keeps old files. A listed digest longer than 32 digits is checked on its
    // first 32 and stored in full. Exempt names are written whatever their digest, but only in
    // their own folder.
    const std::vector<FetchCase> cases = {
        {"address download", "/g_disp", "a.bin", md5, {{0, kData}}, nullptr, 0, 1, 1, kData, md5},
        {"form download for /g_code", "/g_code", "k.p1", md5, {{0, kData}}, nullptr, 0, 1, 1, kData, md5},
        {"capital letters check the same and are kept", "/g_disp", "a.bin", upper, {{0, kData}}, nullptr, 0, 1, 1,
         kData, upper},
        {"replaces an old copy", "/g_disp", "a.bin", md5, {{0, kData}}, oldCopy, 0, 1, 1, kData, md5},
        {"fails twice, then arrives", "/g_disp", "a.bin", md5, {{1, ""}, {2, ""}, {0, kData}}, nullptr, 0, 1, 3,
         kData, md5},
        {"three failed downloads", "/g_disp", "a.bin", md5, {{1, ""}, {1, ""}, {2, ""}}, oldCopy, 1, 0, 3,
         "old bytes", "old md5"},
        {"zero bytes: nothing written, no failure", "/g_disp", "a.bin", md5, {{0, ""}}, nullptr, 0, 1, 1,
         kMissing, kMissing},
        {"mismatch keeps the old copy and its checksum", "/g_disp", "a.bin", wrong, {{0, kData}}, oldCopy, 3, 1,
         1, "old bytes", "old md5"},
        {"listed digest too short", "/g_disp", "a.bin", md5.substr(0, 30), {{0, kData}}, nullptr, 3, 1, 1,
         kMissing, kMissing},
        {"listed digest longer than 32 digits checks its first 32", "/g_disp", "a.bin", md5 + "ff",
         {{0, kData}}, nullptr, 0, 1, 1, kData, md5 + "ff"},
        {"exempt form download written despite its digest", "/g_code", "AI_IM_HYUNDAI_R_DIAMANTE_02.p1", wrong,
         {{0, kData}}, nullptr, 0, 1, 1, kData, wrong},
        {"exempt address download written despite its digest", "/Resource", "logomsg.drc", "not a digest",
         {{0, kData}}, nullptr, 0, 1, 1, kData, "not a digest"},
        {"exemption is exact: other folder", "/g_disp", "AI_IM_HYUNDAI_R_DIAMANTE_02.p1", wrong, {{0, kData}},
         nullptr, 3, 1, 1, kMissing, kMissing},
        {"larger than 16 MiB: bad data, nothing written", "/g_disp", "a.bin", md5,
         {{0, std::string(16 * 1024 * 1024 + 1, 'x')}}, oldCopy, 3, 1, 1, "old bytes", "old md5"},
        {"data file's folder missing", "/g_disp", "a.bin", md5, {{0, kData}},
         [](AppFixture& f) { fs::remove_all(f.root / "g_disp"); }, 2, 1, 1, kMissing, kMissing},
        {"checksum file cannot be created: the data stays", "/g_disp", "a.bin", md5, {{0, kData}},
         [](AppFixture& f) { fs::remove_all(f.root / "md5"); }, 2, 1, 1, kData, kMissing},
    };
    // Run reports each failure under the case's name through SCOPED_TRACE, so one loop can cover
    // all the rows.
    for (const FetchCase& c : cases) Run(c);
}

TEST_F(FetchFileTest, OpenFailureShowsItInTheStatusLine) {
    auto http = std::make_unique<FakeHttp>();
    http->script = {{0, kData}};
    AppFixture f(std::move(http));
    // No folders were made on the drive, so the destination cannot be opened.
    f.app.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", test::Md5Hex(kData));
    EXPECT_EQ(f.state.failureKind, kFailureDisk);
    // The trailing space is part of the expected text, and no message box may appear.
    EXPECT_EQ(f.window.Text(kIdStatusLine), "OPEN FILE FAILED ");
    EXPECT_TRUE(f.window.Messages().empty());
}

// An interrupted rewrite must not leave a checksum file behind that vouches
// for the half-written data: it is emptied before the data is written.
TEST_F(FetchFileTest, ChecksumIsEmptiedBeforeTheDataIsRewritten) {
    auto http = std::make_unique<FakeHttp>();
    http->script = {{0, kData}};
    AppFixture f(std::move(http));
    const std::string md5 = test::Md5Hex(kData);
    WriteHostFile(f.root / "g_disp" / "a.bin", "old");
    WriteHostFile(f.root / "md5" / "a.bin.md5", md5);
    // The data file cannot be replaced (a folder stands in its place).
    fs::remove(f.root / "g_disp" / "a.bin");
    // A folder with the data file's name cannot be opened as a file, so the write fails after the
    // checksum file has been handled.
    fs::create_directories(f.root / "g_disp" / "a.bin");
    f.app.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", md5);
    EXPECT_EQ(f.state.failureKind, kFailureDisk);
    // The checksum file exists but is empty: it was cleared before the failed write, not deleted
    // and not left holding the old digest.
    EXPECT_EQ(ReadHostFile(f.root / "md5" / "a.bin.md5"), "");
}

}  // namespace
}  // namespace tavrix
