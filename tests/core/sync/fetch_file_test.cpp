// One file fetched, checked and stored, against a scripted server.
#include <gtest/gtest.h>


#include <functional>

#include "support/app_fixture.h"
#include "support/fake_http.h"
#include "support/md5_hex.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using test::MirrorParts;
using test::FakeExchange;
using test::FakeHttp;
using test::kMissing;

// The explicit length of 20 keeps the zero byte and the two after it; built from the literal
// alone, the string would stop at the zero byte after the 17 characters of "device file bytes".
const std::string kData("device file bytes\0\x01\x02", 20);
// Large enough to be hashed on the pipe's thread past its first bytes.
const std::string kLarge = [] {
    // 3 MiB plus 11 bytes, 3145739 in all: in 16 KiB pieces that is 192 whole pieces and a last
    // piece of 11 bytes, the count the cases below rely on.
    std::string bytes(3 * 1024 * 1024 + 11, '\0');
    // Each byte is its index times 131, modulo 251, so byte 2 holds 262 % 251 = 11; the pattern
    // repeats every 251 bytes, and since 1 MiB is no multiple of 251 the first and second
    // megabytes differ, so swapping them changes the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    return bytes;
}();


// One row of a table of single-file fetches: what the server lists and sends, what the disk holds
// beforehand, and what must hold afterwards.
struct FetchCase {
    const char* name;
    // Also chooses, in Run, the disk folder the file lands in and whether the request must be a
    // form POST or an address GET.
    std::string serverDir;
    std::string fileName;
    std::string listedMd5;
    // Replies the fake hands out one per request, in order, so a case with three entries can
    // answer up to three attempts.
    std::vector<FakeExchange> script;
    // Optional; runs after the four folders exist, so it can remove one, plant an old copy or set
    // a disk fault.
    std::function<void(MirrorParts&)> arrange;
    // Compared with FailureKind() once the batch is committed.
    int failureKind;
    int counted;              // progressActive afterwards
    // Requests the fake recorded, so every retry counts.
    std::size_t requests;
    std::string data;         // content of the data file afterwards
    std::string checksum;     // content of the checksum file afterwards
};

// Run holds the steps every table row shares, so each row only states what differs.
class FetchFileTest : public ::testing::Test {
protected:
    // Builds a fresh mirror for the row, fetches one file, commits, then checks the failure kind,
    // progress, request count, both files, that no temporary name is left, and the form of every
    // request.
    void Run(const FetchCase& c) {
        // Failures inside carry the row's name, since one test walks many rows.
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        // A reference is kept before ownership moves into MirrorParts, so the script can be set
        // and the recorded requests read afterwards.
        FakeHttp& fake = *http;
        // Copied so the table can stay const and a row's script is consumed by this run only.
        fake.script.assign(c.script.begin(), c.script.end());
        MirrorParts f(std::move(http));
        // Every folder a row may write to exists beforehand; a row that needs one gone removes it
        // in arrange.
        for (const char* folder : {"md5", "Function/code", "g_disp", "Resource"}) f.e.Folder(folder);
        if (c.arrange) c.arrange(f);

        // Files from "/g_code" land in "/Function/code" on the disk; every other server folder
        // keeps its name, so "/g_disp" stays "/g_disp".
        const std::string diskDir = c.serverDir == "/g_code" ? "/Function/code" : c.serverDir;
        const std::string serverPath = c.serverDir + "/" + c.fileName;
        // Arguments are the server folder, the server path, the data file on drive E, its checksum
        // file under E:/md5, and the digest the listing gave.
        f.mirror.FetchFile(c.serverDir, serverPath, "E:" + diskDir + "/" + c.fileName,
                        "E:/md5/" + c.fileName + ".md5", c.listedMd5);
        // Without this the files would still wait under temporary names and the reads below would
        // find them missing.
        f.mirror.CommitStores();  // as the walk does after each folder of the root

        EXPECT_EQ(f.mirror.FailureKind(), c.failureKind);
        EXPECT_EQ(f.mirror.Progress().active, c.counted);
        EXPECT_EQ(fake.requests.size(), c.requests);
        // substr(1) drops the leading slash: "/Function/code" and "k.p1" are read back as
        // "Function/code/k.p1".
        EXPECT_EQ(f.e.Read(diskDir.substr(1) + "/" + c.fileName), c.data);
        EXPECT_EQ(f.e.Read("md5/" + c.fileName + ".md5"), c.checksum);
        // A large file is written while its digest is being taken: one that
        // failed its check leaves nothing behind.
        for (const auto& file : f.e.Files()) EXPECT_EQ(file.first.find("~tavrix"), std::string::npos) << file.first;
        // Every recorded request is checked, the failed attempts of a retry as much as the last
        // one.
        for (const auto& r : fake.requests) {
            if (c.serverDir == "/g_code") {
                // A "/g_code" file is asked for by a form POST whose body carries the
                // percent-encoded path "/allfile/g_code/<name>" and the serial number.
                EXPECT_EQ(r.verb, "POST");
                EXPECT_EQ(r.url, "http://update.test:6060/rs/user/download");
                EXPECT_EQ(r.body, "file=%2Fallfile%2Fg_code%2F" + c.fileName + "&sn=12345678");
            } else {
                // Any other folder is asked for by a GET whose address carries the path and serial
                // number, with an empty body.
                EXPECT_EQ(r.verb, "GET");
                EXPECT_EQ(r.url, "http://update.test:6060/rs/user/download/allfile" + serverPath + "?sn=12345678");
                EXPECT_EQ(r.body, "");
            }
        }
    }
};

// Each row below goes through Run on its own fixture; rows with oldCopy in arrange check that a
// refused or failed fetch leaves the old data and checksum as they were.
TEST_F(FetchFileTest, SingleFileCases) {
    // The digest the listing must give for kData to be accepted.
    const std::string md5 = test::Md5Hex(kData);
    std::string upper = md5;
    // The cast to unsigned char keeps std::toupper defined for bytes above 127; only the hex
    // letters change.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // 32 zeros have the form of an MD5 hex digest but are not kData's.
    const std::string wrong(32, '0');
    // ':' comes after '9' and reads as 3 to a digit conversion that only looks up to 'F'.
    std::string colonFor3 = md5;
    // Without a '3' find would return npos and the index below would be out of range, so the test
    // stops here instead.
    ASSERT_NE(colonFor3.find('3'), std::string::npos) << "the fixture's digest holds a 3";
    // Only the first '3' is replaced; the rest of the digest stays right, so only that one
    // character can make it fail.
    colonFor3[colonFor3.find('3')] = ':';
    // An older data file and checksum, so rows can show a failed fetch leaves both as they were.
    auto oldCopy = [](MirrorParts& f) {
        f.e.Put("g_disp/a.bin", "old bytes");
        f.e.Put("md5/a.bin.md5", "old md5");
    };
    // The third value of a reply is the piece size: 20 bytes in pieces of 8 come as 8, 8 and 4, so
    // the digest of the first 16 is that of all but the last piece; only the row where all three
    // requests failed expects no file counted.
    const std::vector<FetchCase> cases = {
        {.name = "address download", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpOk, kData}}, .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData,
         .checksum = md5},
        {.name = "form download for /g_code", .serverDir = "/g_code", .fileName = "k.p1", .listedMd5 = md5,
         .script = {{kHttpOk, kData}}, .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData,
         .checksum = md5},
        {.name = "capital letters check the same and are kept", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = upper, .script = {{kHttpOk, kData}}, .failureKind = kFailureNone, .counted = 1, .requests = 1,
         .data = kData, .checksum = upper},
        {.name = "replaces an old copy", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpOk, kData}}, .arrange = oldCopy, .failureKind = kFailureNone, .counted = 1, .requests = 1,
         .data = kData, .checksum = md5},
        {.name = "arrives in pieces", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpOk, kData, 3}}, .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData,
         .checksum = md5},
        {.name = "a digest of all but the last piece is refused", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = test::Md5Hex(kData.substr(0, 16)), .script = {{kHttpOk, kData, 8}}, .arrange = oldCopy,
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "breaks part way, then arrives whole", .serverDir = "/g_code", .fileName = "k.p1", .listedMd5 = md5,
         .script = {{kHttpFailed, kData.substr(0, 7), 3}, {kHttpOk, kData, 5}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 2, .data = kData, .checksum = md5},
        // Hashed together, the two attempts would spell the listed digest.
        {.name = "a broken attempt's bytes do not count towards the next", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpTimeout, kData.substr(0, 7)}, {kHttpOk, kData.substr(7)}}, .arrange = oldCopy,
         .failureKind = kFailureData, .counted = 1, .requests = 2, .data = "old bytes", .checksum = "old md5"},
        {.name = "a large file arrives in pieces", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = test::Md5Hex(kLarge), .script = {{kHttpOk, kLarge, 16 * 1024}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 1, .data = kLarge, .checksum = test::Md5Hex(kLarge)},
        {.name = "a large file breaks part way, then arrives whole", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = test::Md5Hex(kLarge),
         .script = {{kHttpFailed, kLarge.substr(0, 2 * 1024 * 1024), 16 * 1024}, {kHttpOk, kLarge, 64 * 1024}},
         .failureKind = kFailureNone, .counted = 1, .requests = 2, .data = kLarge,
         .checksum = test::Md5Hex(kLarge)},
        {.name = "a large broken attempt's bytes do not count towards the next", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = test::Md5Hex(kLarge),
         .script = {{kHttpTimeout, kLarge.substr(0, 1024 * 1024), 16 * 1024},
                    {kHttpOk, kLarge.substr(1024 * 1024), 16 * 1024}},
         .arrange = oldCopy, .failureKind = kFailureData, .counted = 1, .requests = 2, .data = "old bytes",
         .checksum = "old md5"},
        // Its last piece is 11 bytes.
        {.name = "a digest of a large file but for its last piece is refused", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = test::Md5Hex(kLarge.substr(0, kLarge.size() - 11)),
         .script = {{kHttpOk, kLarge, 16 * 1024}}, .arrange = oldCopy, .failureKind = kFailureData, .counted = 1,
         .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "fails twice, then arrives", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpFailed, ""}, {kHttpTimeout, ""}, {kHttpOk, kData}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 3, .data = kData, .checksum = md5},
        {.name = "three failed downloads", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpFailed, ""}, {kHttpFailed, ""}, {kHttpTimeout, ""}}, .arrange = oldCopy,
         .failureKind = kFailureNetwork, .counted = 0, .requests = 3, .data = "old bytes", .checksum = "old md5"},
        {.name = "zero bytes of an empty file: nothing written, no failure", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = test::Md5Hex(""), .script = {{kHttpOk, ""}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "zero bytes where the listing names a non-empty file: bad data, the old copy stays",
         .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5, .script = {{kHttpOk, ""}}, .arrange = oldCopy,
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "zero bytes of an exempt file: nothing written, no failure", .serverDir = "/Resource",
         .fileName = "logomsg.drc", .listedMd5 = md5, .script = {{kHttpOk, ""}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "mismatch keeps the old copy and its checksum", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = wrong, .script = {{kHttpOk, kData}}, .arrange = oldCopy, .failureKind = kFailureData,
         .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "listed digest too short", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = md5.substr(0, 30), .script = {{kHttpOk, kData}}, .failureKind = kFailureData, .counted = 1,
         .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "a character that is no hex digit never matches, though it would read as one",
         .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = colonFor3, .script = {{kHttpOk, kData}},
         .arrange = oldCopy, .failureKind = kFailureData, .counted = 1, .requests = 1, .data = "old bytes",
         .checksum = "old md5"},
        {.name = "listed digest longer than 32 digits checks its first 32", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = md5 + "ff", .script = {{kHttpOk, kData}}, .failureKind = kFailureNone,
         .counted = 1, .requests = 1, .data = kData, .checksum = md5 + "ff"},
        {.name = "exempt form download written despite its digest", .serverDir = "/g_code",
         .fileName = "AI_IM_HYUNDAI_R_DIAMANTE_02.p1", .listedMd5 = wrong, .script = {{kHttpOk, kData}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData, .checksum = wrong},
        {.name = "exempt address download written despite its digest", .serverDir = "/Resource",
         .fileName = "logomsg.drc", .listedMd5 = "not a digest", .script = {{kHttpOk, kData}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData, .checksum = "not a digest"},
        {.name = "exemption is exact: other folder", .serverDir = "/g_disp",
         .fileName = "AI_IM_HYUNDAI_R_DIAMANTE_02.p1", .listedMd5 = wrong, .script = {{kHttpOk, kData}},
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "larger than 16 MiB: bad data, nothing written", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = md5, .script = {{kHttpOk, std::string(16 * 1024 * 1024 + 1, 'x')}}, .arrange = oldCopy,
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "data file's folder missing", .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = md5,
         .script = {{kHttpOk, kData}}, .arrange = [](MirrorParts& f) { f.e.Remove("g_disp"); },
         .failureKind = kFailureDisk, .counted = 1, .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "a large file's folder missing", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = test::Md5Hex(kLarge), .script = {{kHttpOk, kLarge, 64 * 1024}},
         .arrange = [](MirrorParts& f) { f.e.Remove("g_disp"); }, .failureKind = kFailureDisk, .counted = 1,
         .requests = 1, .data = kMissing, .checksum = kMissing},
        {.name = "a large file that fails its check is bad data, though it could not be written either",
         .serverDir = "/g_disp", .fileName = "a.bin", .listedMd5 = wrong, .script = {{kHttpOk, kLarge, 64 * 1024}},
         .arrange = [](MirrorParts& f) { f.e.Remove("g_disp"); }, .failureKind = kFailureData, .counted = 1,
         .requests = 1, .data = kMissing, .checksum = kMissing},
        // Written before its check is done, so before its old checksum file
        // is emptied: that one still vouches for the old copy, which stays.
        {.name = "a large file's write cut off: the old copy and its checksum stay", .serverDir = "/g_disp",
         .fileName = "a.bin", .listedMd5 = test::Md5Hex(kLarge), .script = {{kHttpOk, kLarge, 64 * 1024}},
         .arrange =
             [&](MirrorParts& f) {
                 // The old copy comes first, so the cut-off write has something to leave standing.
                 oldCopy(f);
                 // Writes under "g_disp/" fail while the md5 folder still takes them, so only the
                 // data write is cut off.
                 f.faults->failWriteOf = "g_disp/";
             },
         .failureKind = kFailureDisk, .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "checksum file cannot be created: the data stays", .serverDir = "/g_disp", .fileName = "a.bin",
         .listedMd5 = md5, .script = {{kHttpOk, kData}},
         .arrange = [](MirrorParts& f) { f.e.Remove("md5"); }, .failureKind = kFailureDisk, .counted = 1,
         .requests = 1, .data = kData, .checksum = kMissing},
    };
    // Rows run in table order, each on its own fixture, so one row's files and faults never reach
    // the next.
    for (const FetchCase& c : cases) Run(c);
}

// A reply that came content-coded reaches the buffer decoded; the bytes as
// they came are the file when it is they that the listing names (a ".gz"
// file that a server labels as coded). Either way, what is stored is what
// its checksum file vouches for.
TEST_F(FetchFileTest, ACodedReplyIsStoredAsTheListingNamesIt) {
    // 36 bytes that differ from kData, so their digest differs from its digest; the explicit
    // length keeps everything after the zero byte at index 3, which the literal alone would stop
    // at.
    const std::string gz("\x1f\x8b\x08\x00gzip member of the device file\0\xff", 36);
    const std::string wrong(32, '0');
    // The old copy sits under the ".gz" name the listing gives, which is the name the fetched file
    // takes.
    auto oldCopy = [](MirrorParts& f) {
        f.e.Put("g_disp/a.bin.gz", "old bytes");
        f.e.Put("md5/a.bin.gz.md5", "old md5");
    };
    // In each reply body is what reaches the buffer decoded and coded is what came over the wire;
    // the listed digest decides which of the two is stored, or neither.
    const std::vector<FetchCase> cases = {
        {.name = "the decoded bytes match: they are stored", .serverDir = "/g_disp", .fileName = "a.bin.gz",
         .listedMd5 = test::Md5Hex(kData), .script = {{.result = kHttpOk, .body = kData, .coded = gz}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData, .checksum = test::Md5Hex(kData)},
        {.name = "the coded bytes match: they are stored", .serverDir = "/g_disp", .fileName = "a.bin.gz",
         .listedMd5 = test::Md5Hex(gz), .script = {{.result = kHttpOk, .body = kData, .coded = gz}},
         .arrange = oldCopy, .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = gz,
         .checksum = test::Md5Hex(gz)},
        {.name = "the coded bytes of a form download match", .serverDir = "/g_code", .fileName = "k.p1.gz",
         .listedMd5 = test::Md5Hex(gz), .script = {{.result = kHttpOk, .body = kData, .piece = 5, .coded = gz}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = gz, .checksum = test::Md5Hex(gz)},
        {.name = "neither matches: bad data, the old copy stays", .serverDir = "/g_disp", .fileName = "a.bin.gz",
         .listedMd5 = wrong, .script = {{.result = kHttpOk, .body = kData, .coded = gz}}, .arrange = oldCopy,
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = "old bytes", .checksum = "old md5"},
        {.name = "neither matches, nothing there before: nothing stored", .serverDir = "/g_disp",
         .fileName = "a.bin.gz", .listedMd5 = wrong, .script = {{.result = kHttpOk, .body = kData, .coded = gz}},
         .failureKind = kFailureData, .counted = 1, .requests = 1, .data = kMissing, .checksum = kMissing},
        // Staged under a temporary name while its digest was finished: it
        // gives way, and no temporary file is left.
        {.name = "a large decoded file gives way to coded bytes that match", .serverDir = "/g_disp",
         .fileName = "a.bin.gz", .listedMd5 = test::Md5Hex(gz),
         .script = {{.result = kHttpOk, .body = kLarge, .piece = 16 * 1024, .coded = gz}}, .arrange = oldCopy,
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = gz, .checksum = test::Md5Hex(gz)},
        {.name = "a large decoded file that matches is stored", .serverDir = "/g_disp", .fileName = "a.bin.gz",
         .listedMd5 = test::Md5Hex(kLarge), .script = {{.result = kHttpOk, .body = kLarge, .piece = 16 * 1024,
                                                         .coded = gz}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kLarge, .checksum = test::Md5Hex(kLarge)},
        {.name = "decoded bytes beyond what a file may have, coded bytes that match", .serverDir = "/g_disp",
         .fileName = "a.bin.gz", .listedMd5 = test::Md5Hex(gz),
         .script = {{.result = kHttpOk, .body = std::string(16 * 1024 * 1024 + 1, 'x'), .coded = gz}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = gz, .checksum = test::Md5Hex(gz)},
        {.name = "an exempt file is stored as it arrives", .serverDir = "/Resource", .fileName = "logomsg.drc",
         .listedMd5 = test::Md5Hex(gz), .script = {{.result = kHttpOk, .body = kData, .coded = gz}},
         .failureKind = kFailureNone, .counted = 1, .requests = 1, .data = kData, .checksum = test::Md5Hex(gz)},
        {.name = "the coded bytes of a broken attempt count for nothing", .serverDir = "/g_disp",
         .fileName = "a.bin.gz", .listedMd5 = test::Md5Hex(gz),
         .script = {{.result = kHttpTimeout, .body = kData.substr(0, 5), .coded = gz},
                    {.result = kHttpOk, .body = kData}},
         .arrange = oldCopy, .failureKind = kFailureData, .counted = 1, .requests = 2, .data = "old bytes",
         .checksum = "old md5"},
    };
    // Same Run as the plain rows, since a coded reply differs only in the script.
    for (const FetchCase& c : cases) Run(c);
}

// A client that stores the body as scripted but shows its observer other
// bytes: the digest then vouches for bytes that are not the file's.
class MisshowingHttp final : public HttpPort {
public:
    using Show = std::function<void(std::span<const char> stored, const BodyObserver&)>;
    // Stores the body it is given and calls show with the stored bytes and the observer, leaving
    // show free to show the observer anything.
    MisshowingHttp(std::string body, Show show) : body_(std::move(body)), show_(std::move(show)) {}

    int RequestText(std::string_view, std::string_view, std::string_view, std::string&) override {
        // No test here asks for text, so it only reports failure.
        return kHttpFailed;
    }
    int RequestToBuffer(std::string_view, std::string_view, std::string_view, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        // The scripted body goes into the caller's buffer, from its start, whatever show does
        // later.
        std::copy(body_.begin(), body_.end(), buffer.begin());
        // Show receives exactly the stored bytes, body_.size() of them from the buffer's start.
        show_(buffer.first(body_.size()), observer);
        // The reported size is the stored length, whatever the observer was shown.
        size = static_cast<std::int64_t>(body_.size());
        return kHttpOk;
    }
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body, std::int64_t& size,
                        std::span<char> buffer, const BodyObserver& observer) override {
        // Both download calls behave alike, so the refusal holds whichever one the mirror uses.
        return RequestToBuffer(verb, url, body, size, buffer, observer);
    }

private:
    std::string body_;
    Show show_;
};

// Shows `stored` in pieces of `piece` bytes in the order of `order`.
void ShowInOrder(std::span<const char> stored, const BodyObserver& see, std::size_t piece,
                 std::vector<std::size_t> order) {
    // Piece i starts at i times piece and is cut short at the end: with 20 bytes, piece 10 and
    // order {1, 0}, bytes 10 to 19 are shown and then 0 to 9.
    for (std::size_t i : order) see(stored.subspan(i * piece, std::min(piece, stored.size() - i * piece)));
}

// Each row stores one body but shows the observer other bytes and lists their digest; the fetch
// must be refused and nothing stored.
TEST_F(FetchFileTest, ADigestOfOtherBytesThanTheStoredIsRefused) {
    struct Case {
        const char* name;
        std::string body;
        MisshowingHttp::Show show;
        // Hashed from what the observer sees, so it matches the shown bytes and not the stored
        // ones.
        std::string listedMd5;  // of what is shown
    };
    // Four pieces of 1 MiB cover kLarge, the fourth being its last 11 bytes.
    constexpr std::size_t kPiece = 1024 * 1024;
    // The second MiB, then the first, then the rest, which is what ShowInOrder shows with order
    // {1, 0, 2, 3}, pieces 2 and 3 together being substr(2 * kPiece).
    const std::string largeSwapped =
        kLarge.substr(kPiece, kPiece) + kLarge.substr(0, kPiece) + kLarge.substr(2 * kPiece);
    const std::vector<Case> cases = {
        {"the first half only", kData, [](auto stored, auto& see) { see(stored.first(10)); },
         test::Md5Hex(kData.substr(0, 10))},
        {"the body twice", kData,
         [](auto stored, auto& see) {
             // The observer sees 40 bytes for a body of 20.
             see(stored);
             see(stored);
         },
         test::Md5Hex(kData + kData)},
        {"nothing", kData, [](auto, auto&) {}, test::Md5Hex("")},
        {"two pieces swapped", kData, [](auto stored, auto& see) { ShowInOrder(stored, see, 10, {1, 0}); },
         test::Md5Hex(kData.substr(10) + kData.substr(0, 10))},
        {"a large body twice", kLarge,
         [](auto stored, auto& see) {
             // Same as the small case, with the body past the size hashed in the background.
             see(stored);
             see(stored);
         },
         test::Md5Hex(kLarge + kLarge)},
        {"two large pieces swapped", kLarge,
         [](auto stored, auto& see) { ShowInOrder(stored, see, kPiece, {1, 0, 2, 3}); },
         test::Md5Hex(largeSwapped)},
        // The same bytes, from a copy gone once shown: only the bytes where
        // they lie are read (AddressSanitizer reports any later read).
        {"each piece shown from a copy of it", kLarge,
         [](auto stored, auto& see) {
             // Pieces of 16 KiB, the last one 11 bytes, in order: the digest is kLarge's own, yet
             // the row still expects bad data, because the bytes seen do not lie in the buffer.
             for (std::size_t at = 0; at < stored.size(); at += 16 * 1024) {
                 const auto piece = stored.subspan(at, std::min<std::size_t>(16 * 1024, stored.size() - at));
                 // The copy is destroyed at the end of each pass, so a later read of it would be a
                 // read of freed memory.
                 const std::vector<char> copy(piece.begin(), piece.end());
                 see(std::span<const char>(copy));
             }
         },
         test::Md5Hex(kLarge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per row, its client handing out this row's body and show.
        MirrorParts f(std::make_unique<MisshowingHttp>(c.body, c.show));
        // Only the two folders the fetch writes to are made, so a disk failure cannot hide the
        // data failure.
        f.e.Folder("md5");
        f.e.Folder("g_disp");
        f.mirror.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", c.listedMd5);
        f.mirror.CommitStores();  // as the walk does after each folder of the root
        // Every row expects bad data and no file, though the shown digest is right for what was
        // shown.
        EXPECT_EQ(f.mirror.FailureKind(), kFailureData);
        EXPECT_EQ(f.e.Read("g_disp/a.bin"), kMissing);
    }
}

// No folders are made here, unlike Run, so the data file cannot be opened.
TEST_F(FetchFileTest, OpenFailureShowsItInTheStatusLine) {
    auto http = std::make_unique<FakeHttp>();
    http->script = {{kHttpOk, kData}};
    MirrorParts f(std::move(http));
    f.mirror.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", test::Md5Hex(kData));
    f.mirror.CommitStores();  // as the walk does after each folder of the root
    EXPECT_EQ(f.mirror.FailureKind(), kFailureDisk);
    // The disk failure shows its text, with its trailing space, on the status line and raises no
    // message.
    EXPECT_EQ(f.window.Text(kIdStatusLine), "OPEN FILE FAILED ");
    EXPECT_TRUE(f.window.Messages().empty());
}

// An interrupted rewrite must not leave a checksum file behind that vouches
// for the half-written data: it is emptied before the data is written.
TEST_F(FetchFileTest, ChecksumIsEmptiedBeforeTheDataIsRewritten) {
    auto http = std::make_unique<FakeHttp>();
    http->script = {{kHttpOk, kData}};
    MirrorParts f(std::move(http));
    const std::string md5 = test::Md5Hex(kData);
    // The old checksum equals the listed one, so if it were left alone it would vouch for whatever
    // the data file holds.
    f.e.Put("g_disp/a.bin", "old");
    f.e.Put("md5/a.bin.md5", md5);
    // The data file cannot be replaced (a folder stands in its place).
    f.e.Remove("g_disp/a.bin");
    // With a folder at the data file's path the new data cannot take its name.
    f.e.Folder("g_disp/a.bin");
    f.mirror.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", md5);
    f.mirror.CommitStores();  // as the walk does after each folder of the root
    EXPECT_EQ(f.mirror.FailureKind(), kFailureDisk);
    // The checksum file is left empty, not missing, so it vouches for nothing.
    EXPECT_EQ(f.e.Read("md5/a.bin.md5"), "");
}

// What a killed run, or anyone, left under a temporary name of an earlier
// job does not stand in the way: this job's names are its own, and a link
// there leads nowhere. (The walk sweeps such leftovers; see MirrorTest.)
TEST_F(FetchFileTest, LeftoverTemporaryFileIsNotInTheWay) {
    // The checksum is right, so the fetch itself must succeed each time.
    const std::string md5 = test::Md5Hex(kData);
    // A temporary name of the form an earlier job would use in the data folder.
    const std::string temp = "g_disp/~tavrix-update.1.tmp";
    // A plain file, a link leading outside the volume and a FIFO, each tried on its own fixture.
    const std::vector<std::function<void(test::MemoryVolume&)>> leftovers = {
        [&](test::MemoryVolume& v) { v.File(temp, "half of an earlier run"); },
        [&](test::MemoryVolume& v) { v.Link(temp, "/elsewhere/outside.bin"); },
        [&](test::MemoryVolume& v) { v.Fifo(temp); },
    };
    for (const auto& leave : leftovers) {
        auto http = std::make_unique<FakeHttp>();
        http->script = {{kHttpOk, kData}};
        MirrorParts f(std::move(http));
        f.e.Folder("md5");
        // The leftover is put straight onto drive E's volume before the fetch.
        f.drives.Edit('E', leave);
        // A snapshot of the files before, to compare the leftover's content afterwards.
        const auto before = f.e.Files();
        f.mirror.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", md5);
        f.mirror.CommitStores();  // as the walk does after each folder of the root
        EXPECT_EQ(f.mirror.FailureKind(), kFailureNone);
        EXPECT_EQ(f.e.Read("g_disp/a.bin"), kData);
        EXPECT_TRUE(f.e.Exists(temp)) << "another job's name: neither written over nor renamed";
        // Only where the snapshot lists the leftover as a file is its content compared; the link
        // and the FIFO are checked only for being still there.
        if (before.contains(temp)) {
            EXPECT_EQ(f.e.Read(temp), before.at(temp));
        }
    }
}

// A full disk or a device pulled out in the middle of a write: the file the
// device reads is either the old one, whole, or the new one, whole; no
// temporary file is left behind, and no checksum file vouches for anything
// that was not written.
TEST_F(FetchFileTest, InterruptedWritesKeepTheOldCopyWhole) {
    // The listed digest is right, so every failure below comes from the disk.
    const std::string md5 = test::Md5Hex(kData);
    struct Case {
        const char* name;
        // Copied into the fixture's faults before the fetch; rows that set none leave every write
        // and rename working.
        test::DiskFaults faults;
        std::string data;      // a.bin afterwards
        std::string checksum;  // its checksum file afterwards
        // Expected status line text, empty where the failure shows none.
        std::string status;
        bool failFlushes = false;  // the device cannot confirm what it was given
    };
    // Every row starts from the same old copy and ends in a disk failure; they differ in the step
    // that fails.
    const std::vector<Case> cases = {
        {.name = "no flush confirmed", .data = "old bytes", .checksum = "", .status = "", .failFlushes = true},
        {.name = "data write cut off", .faults = {.failWriteOf = "g_disp/"}, .data = "old bytes", .checksum = "",
         .status = ""},
        {.name = "data cannot take its name", .faults = {.failRenameTo = "g_disp/a.bin"}, .data = "old bytes",
         .checksum = "", .status = "OPEN FILE FAILED "},
        {.name = "checksum write cut off: what was written goes", .faults = {.failWriteOf = "md5/"},
         .data = kData, .checksum = test::kMissing, .status = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto http = std::make_unique<FakeHttp>();
        http->script = {{kHttpOk, kData}};
        MirrorParts f(std::move(http));
        f.e.Put("g_disp/a.bin", "old bytes");
        f.e.Put("md5/a.bin.md5", "old md5");
        // The checksum file is emptied before the data is replaced, so it vouches
        // for nothing once anything failed.
        *f.faults = c.faults;
        // Writes and renames go through, but no flush is confirmed.
        if (c.failFlushes) f.memoryDisk.FailFlushes();
        f.mirror.FetchFile("/g_disp", "/g_disp/a.bin", "E:/g_disp/a.bin", "E:/md5/a.bin.md5", md5);
        f.mirror.CommitStores();  // as the walk does after each folder of the root
        EXPECT_EQ(f.mirror.FailureKind(), kFailureDisk);
        // Either the old bytes or the whole new ones, never part of either.
        EXPECT_EQ(f.e.Read("g_disp/a.bin"), c.data);
        EXPECT_EQ(f.e.Read("md5/a.bin.md5"), c.checksum);
        // Of these rows only the failed rename shows the open-file text.
        EXPECT_EQ(f.window.Text(kIdStatusLine), c.status);
        // The data and checksum files are the only ones expected; rows that expect one missing
        // drop it, so the "checksum write cut off" row leaves just g_disp/a.bin holding kData.
        std::map<std::string, std::string> expected = {{"g_disp/a.bin", c.data}, {"md5/a.bin.md5", c.checksum}};
        std::erase_if(expected, [](const auto& file) { return file.second == test::kMissing; });
        // Equality with the whole file list means any temporary file left over fails the row.
        EXPECT_EQ(f.e.Files(), expected) << "no temporary file left";
    }
}

// Files wait under temporary names until their batch is committed, which
// the walk does after each folder of the root, and the batch itself once it
// holds 32 MiB: three flushes a batch, whatever number of files it holds.
TEST_F(FetchFileTest, FilesTakeTheirNamesWhenTheirBatchIsCommitted) {
    // 12 MiB: two of these with the small file stay under the 32 MiB batch limit, a third goes
    // over it.
    const std::string big(12 * 1024 * 1024, 'b');
    auto http = std::make_unique<FakeHttp>();
    // Kept to add one reply before each fetch after ownership moves into MirrorParts.
    FakeHttp& fake = *http;
    MirrorParts f(std::move(http));
    f.e.Folder("md5");
    f.e.Folder("g_disp");
    // Each call adds one reply and lists the data's own digest, so each fetch takes one request
    // and should pass its check.
    const auto fetch = [&](const std::string& name, const std::string& data) {
        fake.script.push_back({kHttpOk, data});
        f.mirror.FetchFile("/g_disp", "/g_disp/" + name, "E:/g_disp/" + name, "E:/md5/" + name + ".md5",
                           test::Md5Hex(data));
        // A fatal assertion inside the lambda returns from the lambda only; the test goes on to
        // its later checks.
        ASSERT_EQ(f.mirror.FailureKind(), kFailureNone) << name;
    };
    fetch("a.bin", big);
    fetch("b.bin", "small");
    fetch("c.bin", big + "c");
    // a, b and c come to about 24 MiB, under 32 MiB: nothing has taken its name and nothing is
    // flushed.
    EXPECT_EQ(f.e.Read("g_disp/a.bin"), test::kMissing) << "24 MiB wait";
    EXPECT_EQ(f.memoryDisk.Flushes(), 0);
    fetch("d.bin", big + "d");
    // d brings the batch to about 36 MiB, at least 32 MiB, so the four files are committed
    // together with three flushes.
    EXPECT_EQ(f.memoryDisk.Flushes(), 3) << "36 MiB are committed at once";
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
        EXPECT_TRUE(f.e.Exists(std::string("g_disp/") + name)) << name;
        EXPECT_TRUE(f.e.Exists(std::string("md5/") + name + ".md5")) << name;
    }
    // e starts a new batch, which only the explicit commit below completes.
    fetch("e.bin", "after the batch");
    EXPECT_EQ(f.mirror.CommitStores(), kFailureNone);
    // Three more flushes, 6 in all, for a batch of one small file.
    EXPECT_EQ(f.memoryDisk.Flushes(), 6);
    EXPECT_EQ(f.e.Read("g_disp/e.bin"), "after the batch");
    EXPECT_EQ(f.mirror.CommitStores(), kFailureNone);
    // Committing an empty batch flushes nothing.
    EXPECT_EQ(f.memoryDisk.Flushes(), 6) << "nothing to commit, nothing flushed";
    std::vector<std::string> temporary;
    // Any path still holding the temporary marker is gathered, so the failure message lists them.
    for (const auto& [path, content] : f.e.Files())
        if (path.find("~tavrix") != std::string::npos) temporary.push_back(path);
    EXPECT_EQ(temporary, std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrix
