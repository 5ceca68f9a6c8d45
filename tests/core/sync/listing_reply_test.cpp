/*
 * Checks how ListingParser fills a ListingReply from a listing's JSON body. Every value is kept as
 * text and compared exactly, so acceptance and the entry flags depend on exact spelling. A reply
 * that parses but is refused still keeps its list. A body of the wrong shape or nesting makes
 * Parse return false, and the same parser stays usable afterwards.
 */
#include "sync/listing_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

TEST(ListingParser, ReadsValuesAsText) {
    ListingParser parser;
    ListingReply reply;
    ASSERT_TRUE(parser.Parse(R"({
        // comments are allowed and collected
        "returnCode": "0000", "returnMessage": null, "extra": [1, 2],
        "list": [
          {"directory": "true", "filename": "g_code", "downloadable": true},
          {"directory": false, "filename": "A.bin", "downloadable": "TRUE", "md5": "ABCDEF"},
          {"filename": "b.bin", "downloadable": " true", "md5": null},
          null
        ]})",
                             reply));
    EXPECT_TRUE(reply.Accepted());
    // A null returnMessage reads as empty text.
    EXPECT_EQ(reply.returnMessage, "");
    ASSERT_EQ(reply.list.size(), 4u);
    EXPECT_TRUE(reply.list[0].IsDirectory());
    EXPECT_TRUE(reply.list[0].IsDownloadable()) << "a JSON true reads as \"true\"";
    EXPECT_EQ(reply.list[0].filename, "g_code");
    EXPECT_FALSE(reply.list[1].IsDirectory());
    EXPECT_EQ(reply.list[1].directory, "false");
    EXPECT_FALSE(reply.list[1].IsDownloadable()) << "comparisons are exact";
    EXPECT_EQ(reply.list[1].md5, "ABCDEF") << "letter case kept";
    EXPECT_FALSE(reply.list[2].IsDirectory()) << "missing directory: a file";
    // The leading space in " true" is enough to make the entry not downloadable.
    EXPECT_FALSE(reply.list[2].IsDownloadable());
    EXPECT_EQ(reply.list[2].md5, "");
    EXPECT_EQ(reply.list[3].filename, "") << "a null element reads as an entry without keys";
    EXPECT_FALSE(reply.list[3].IsDownloadable());
}

// Only a returnCode of exactly "0000" is accepted: "0001", a trailing space, a missing code or a
// JSON true all parse but are refused.
TEST(ListingParser, AcceptanceAndListRules) {
    struct Case {
        const char* body;
        bool accepted;
        std::size_t entries;
    };
    const Case cases[] = {
        {R"({"returnCode":"0000","list":[{"filename":"a"}]})", true, 1},
        {R"({"returnCode":"0000"})", true, 0},  // missing list: empty
        {R"({"returnCode":"0000","list":null})", true, 0},
        {R"({"returnCode":"0001","list":[{}]})", false, 1},
        {R"({"list":[{}]})", false, 1},  // missing returnCode: a refusal
        {R"({"returnCode":"0000 ","list":[]})", false, 0},
        {R"({"returnCode":true})", false, 0},
    };
    ListingParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ListingReply reply;
        // Parsing succeeds in every case and acceptance is judged apart from it, so a refused
        // reply still carries its one entry.
        ASSERT_TRUE(parser.Parse(c.body, reply));
        EXPECT_EQ(reply.Accepted(), c.accepted);
        EXPECT_EQ(reply.list.size(), c.entries);
    }
}

// Nested deeper than the reader allows: a reply of a few KB.
std::string DeeplyNested(int levels) {
    // For 3 levels the list reads "[[[]]]"; 1,100 levels make a body deeper than the reader takes.
    return R"({"returnCode":"0000","list":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(ListingParser, UnparsableReplies) {
    const std::string bodies[] = {
        DeeplyNested(1'100),
        R"({"returnCode":"0000","list":[{"filename":)" + std::string(5'000, '[') + "}]}",
        "",
        "<html><body>Service Unavailable</body></html>",
        R"({"returnCode":"0000","list":[)",
        R"(["returnCode","0000"])",                       // root not an object
        R"("0000")",
        R"({"returnCode":0})",                            // number where text is expected
        R"({"returnCode":"0000","returnMessage":{}})",
        R"({"returnCode":"0000","list":{"a":1}})",        // list is an object
        R"({"returnCode":"0000","list":"x"})",
        R"({"returnCode":"0000","list":["a.bin"]})",      // element not an object
        R"({"returnCode":"0000","list":[{"filename":7}]})",
        R"({"returnCode":"0000","list":[{"md5":["x"]}]})",
        R"({"returnCode":"0000","list":[{"downloadable":1}]})",
        R"({"returnCode":"0000","list":[{"directory":{}}]})",
    };
    ListingParser parser;
    for (const std::string& body : bodies) {
        ListingReply reply;
        // Each body is refused, whether it fails as JSON, fails by depth, or has a value of the
        // wrong type for its key. A number where text is expected fails, although a JSON true is
        // read as text.
        EXPECT_FALSE(parser.Parse(body, reply)) << body.substr(0, 80);
    }
    // The same parser goes on working after refusing replies.
    ListingReply reply;
    EXPECT_TRUE(parser.Parse(R"({"returnCode":"0000","list":[{}]})", reply));
}

}  // namespace
}  // namespace tavrix
