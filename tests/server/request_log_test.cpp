// The request log: one line per request with what an operator needs.
#include "server/request_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "raw_connection.h"
#include "server_fixture.h"

namespace tavrix::server::test {
namespace {

// Checks FormatLogLine on its own, with no server: method, target, each field as name="value",
// then "-> status, bytes B, ms ms", and a bracketed note only when the note is not empty.
TEST(FormatLogLine, EveryPartAndEscapes) {
    struct Case {
        const char* name;
        LogRecord record;
        std::string line;
    };
    // In the third case a line feed and 0x7f become \x hex escapes, a quote and a backslash each
    // get a backslash, and bytes above 0x7f are copied as they are, so no value can break a line.
    const std::vector<Case> cases = {
        {"plain",
         {"POST", "/rs/user/getFiles", {{"dirPath", "/allfile"}, {"sn", "AB12"}}, 200, 512, 3, ""},
         "POST /rs/user/getFiles dirPath=\"/allfile\" sn=\"AB12\" -> 200 512 B 3 ms"},
        {"note, no fields",
         {"GET", "/x?sn=1", {}, 404, 0, 0, "fault reset"},
         "GET /x?sn=1 -> 404 0 B 0 ms [fault reset]"},
        {"line breaks, quotes and backslashes in values stay on one line",
         {"POST", "/p", {{"file", "a\nb\"c\\d\x7f\xC3\xA9"}}, 200, 1, 1, ""},
         "POST /p file=\"a\\x0ab\\\"c\\\\d\\x7f\xC3\xA9\" -> 200 1 B 1 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatLogLine(c.record), c.line);
    }
}

// One five-byte file in the default tree, so kOtherSerial, which has no tree of its own, can list
// and download it.
class RequestLogTest : public ServerFixture {
protected:
    void SetUp() override {
        Write("root/_default/a.bin", "12345");
        StartServer();
    }
};

// One truncate fault is injected for the POST download, so the client sees kHttpFailed; the
// server's line still reads 200 and 5 B, with the fault named in the note.
TEST_F(RequestLogTest, EachRequestIsOneLine) {
    ListingReply reply;
    ASSERT_EQ(List("/allfile", kOtherSerial, reply), kHttpOk);
    std::string bytes;
    ASSERT_EQ(DownloadByGet("/allfile/a.bin", kOtherSerial, bytes), kHttpOk);
    Server().AddFault({FaultKind::kDownload, FaultMode::kTruncate, 1});
    ASSERT_EQ(DownloadByPost("/allfile/a.bin", kOtherSerial, bytes), kHttpFailed);

    // The server is stopped before the log is read, so no line is still being written.
    std::istringstream log(StopAndReadLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Sizes and times vary from run to run and are matched with \d+; the download size is fixed at
    // 5 B by the file written in SetUp.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(POST /rs/user/getFiles dirPath="/allfile" sn="ZZ999999" -> 200 \d+ B \d+ ms)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(
            R"(GET /rs/user/download/allfile/a\.bin\?sn=ZZ999999 path="/allfile/a\.bin" sn="ZZ999999" -> 200 5 B \d+ ms)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(
            R"(POST /rs/user/download file="/allfile/a\.bin" sn="ZZ999999" -> 200 5 B \d+ ms \[fault truncate\])")))
        << lines[2];
}

// The POST body keeps its + and %41 undecoded, and its value runs up to the last &sn=, so the name
// takes in "&sn=ZZ99" and the serial is "9999". The GET target decodes every escape, %5A included,
// giving serial "ZZ". Neither file exists, so both get 404.
TEST_F(RequestLogTest, FieldsAreLoggedAsReadAndAMalformedRequestOnce) {
    std::string bytes;
    ASSERT_EQ(DownloadByGet("/allfile/a.bin", kOtherSerial, bytes), kHttpOk);
    ASSERT_TRUE(Exchange(Port(), ToolRequest("POST", "/rs/user/download",
                                             "file=%2Fallfile%2Fa+b%41&sn=ZZ99&sn=9999")));
    ASSERT_TRUE(
        Exchange(Port(), ToolRequest("GET", "/rs/user/download/allfile/a%2Bb?c?sn=Z%5A", "")));
    RawConnection bad(Port());
    // The reply is awaited, so the server has handled the bad request before it is stopped.
    ASSERT_TRUE(bad.Send("GARBAGE \"line\"\r\nHost: 127.0.0.1\r\nX-One: 1\r\n\r\n"));
    ASSERT_TRUE(bad.ReadReply());

    std::istringstream log(StopAndReadLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> patterns = {
        R"(GET /rs/user/download/allfile/a\.bin\?sn=ZZ999999 path="/allfile/a\.bin" sn="ZZ999999" -> 200 5 B \d+ ms)",
        R"(POST /rs/user/download file="/allfile/a\+b%41&sn=ZZ99" sn="9999" -> 404 \d+ B \d+ ms)",
        R"(GET /rs/user/download/allfile/a%2Bb\?c\?sn=Z%5A path="/allfile/a\+b\?c" sn="ZZ" -> 404 \d+ B \d+ ms)",
        R"(- GARBAGE \\"line\\" -> 400 \d+ B \d+ ms \[malformed request, connection closed\])",
    };
    // Each connection is served by a thread of its own, which may log after
    // the next request's thread: the order is not known.
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::regex expected(pattern);
        // Exactly one match per pattern, which also catches a malformed request logged twice.
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [&](const std::string& line) { return std::regex_match(line, expected); }),
                  1);
    }
}

// 4 threads each write 100 records through one RequestLog into a shared stream; exactly 400 lines,
// each in the single-line form, show that no two writes interleaved.
TEST(RequestLog, LinesFromManyThreadsDoNotMix) {
    std::ostringstream out;
    RequestLog log(out);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 100; ++i)
                log.Write({"GET", "/t" + std::to_string(t), {}, 200, 0, 0, ""});
        });
    }
    for (std::thread& t : threads) t.join();
    std::istringstream in(out.str());
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(GET /t\d -> 200 0 B 0 ms)"))) << line;
    }
    EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace tavrix::server::test
