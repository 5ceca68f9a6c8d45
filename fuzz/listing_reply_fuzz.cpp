// The listing reply: JSON text from the server to entries. Checks, for any
// body: no crash (deep nesting included), the documented type rules decide
// acceptance (a second, independent reading of the same JSON), accepted
// values are the texts the rules give, and an accepted reply written back as
// JSON reads as the same reply.

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sync/listing_reply.h"

namespace {

using tavrix::ListingEntry;
using tavrix::ListingReply;

// The type rules, as documented, on a value the reader produced.
std::optional<std::string> Text(const Json::Value& object, const char* key) {
    const Json::Value& v = object[key];
    if (v.isString()) return v.asString();
    if (v.isBool()) return std::string(v.asBool() ? "true" : "false");
    if (v.isNull()) return std::string();
    return std::nullopt;
}

std::optional<ListingReply> ExpectedReply(std::string_view body) {
    Json::Value root;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        if (!reader.parse(body.data(), body.data() + body.size(), root, true)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // nested deeper than the reader allows
    }
    if (!root.isObject()) return std::nullopt;
    ListingReply reply;
    const auto code = Text(root, "returnCode");
    const auto message = Text(root, "returnMessage");
    if (!code || !message) return std::nullopt;
    reply.returnCode = *code;
    reply.returnMessage = *message;
    const Json::Value& list = root["list"];
    if (!list.isArray() && !list.isNull()) return std::nullopt;
    for (const Json::Value& item : list) {
        ListingEntry entry;
        if (!item.isNull()) {
            if (!item.isObject()) return std::nullopt;
            const auto directory = Text(item, "directory");
            const auto filename = Text(item, "filename");
            const auto downloadable = Text(item, "downloadable");
            const auto md5 = Text(item, "md5");
            if (!directory || !filename || !downloadable || !md5) return std::nullopt;
            entry = {*directory, *filename, *downloadable, *md5};
        }
        reply.list.push_back(entry);
    }
    return reply;
}

bool SameEntry(const ListingEntry& a, const ListingEntry& b) {
    return a.directory == b.directory && a.filename == b.filename &&
           a.downloadable == b.downloadable && a.md5 == b.md5;
}

bool SameReply(const ListingReply& a, const ListingReply& b) {
    if (a.returnCode != b.returnCode || a.returnMessage != b.returnMessage ||
        a.list.size() != b.list.size())
        return false;
    for (std::size_t i = 0; i < a.list.size(); ++i)
        if (!SameEntry(a.list[i], b.list[i])) return false;
    return true;
}

// Every value as a JSON string, bytes as they are (raw UTF-8 and invalid
// sequences alike), so that reading it back must give the same texts.
std::string AsJson(const ListingReply& reply) {
    Json::Value root(Json::objectValue);
    root["returnCode"] = reply.returnCode;
    root["returnMessage"] = reply.returnMessage;
    Json::Value& list = root["list"] = Json::Value(Json::arrayValue);
    for (const ListingEntry& e : reply.list) {
        Json::Value item(Json::objectValue);
        item["directory"] = e.directory;
        item["filename"] = e.filename;
        item["downloadable"] = e.downloadable;
        item["md5"] = e.md5;
        list.append(item);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, root);
}

std::size_t TextBytes(const ListingReply& reply) {
    std::size_t n = reply.returnCode.size() + reply.returnMessage.size();
    for (const ListingEntry& e : reply.list)
        n += e.directory.size() + e.filename.size() + e.downloadable.size() + e.md5.size();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program keeps one parser for all its replies.
    static tavrix::ListingParser parser;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    // A reply object used before: what it held must not leak into the new one.
    ListingReply reply;
    reply.returnCode = "stale";
    reply.list.push_back({"true", "stale", "true", "00"});
    const bool parsed = parser.Parse(body, reply);
    const std::optional<ListingReply> expected = ExpectedReply(body);
    FUZZ_CHECK(parsed == expected.has_value());
    if (!parsed) return 0;
    FUZZ_CHECK(SameReply(reply, *expected));

    // Bounded by the body: each element of "list" takes at least two bytes
    // ("{}" or a separator), and a text is at most as long as its escape
    // sequences (a 6-byte \u escape gives at most 3 bytes of UTF-8).
    FUZZ_CHECK(reply.list.size() <= size / 2 + 1);
    FUZZ_CHECK(TextBytes(reply) <= size);

    ListingReply again;
    FUZZ_CHECK(parser.Parse(AsJson(reply), again));
    FUZZ_CHECK(SameReply(again, reply));
    return 0;
}
