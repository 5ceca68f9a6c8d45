#include "sync/listing_reply.h"

#include <exception>

// The listing format has always been read with jsoncpp's Reader (comments
// collected); it is deprecated in favour of CharReader, whose defaults differ.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/value.h>

namespace tavrix {
namespace {

// Text of a value that must be a string, a boolean or null (missing keys read
// as null). false for any other type.
bool ReadText(const Json::Value& object, const char* key, std::string& out) {
    const Json::Value& v = object[key];
    if (!(v.isString() || v.isBool() || v.isNull())) return false;
    out = v.asString();
    return true;
}

}  // namespace

ListingParser::ListingParser() : reader_(std::make_unique<Json::Reader>()) {}

// The reader throws where it gives up rather than fail (nesting deeper than
// it allows, about 1,000 levels): such a reply is as unparsable as any other.
bool ListingParser::ReadJson(std::string_view body, Json::Value& root) {
    try {
        return reader_->parse(body.data(), body.data() + body.size(), root, true);
    } catch (const std::exception&) {
        return false;
    }
}
ListingParser::~ListingParser() = default;

bool ListingParser::Parse(std::string_view body, ListingReply& reply) {
    Json::Value root;
    if (!ReadJson(body, root)) return false;
    if (!root.isObject()) return false;
    if (!ReadText(root, "returnCode", reply.returnCode) ||
        !ReadText(root, "returnMessage", reply.returnMessage))
        return false;

    const Json::Value& list = root["list"];
    if (!(list.isArray() || list.isNull())) return false;
    reply.list.clear();
    reply.list.reserve(list.size());
    for (const Json::Value& item : list) {
        ListingEntry entry;
        // A null element reads like an entry without keys (skipped as not downloadable).
        if (!item.isNull()) {
            if (!item.isObject() || !ReadText(item, "directory", entry.directory) ||
                !ReadText(item, "filename", entry.filename) ||
                !ReadText(item, "downloadable", entry.downloadable) ||
                !ReadText(item, "md5", entry.md5))
                return false;
        }
        reply.list.push_back(std::move(entry));
    }
    return true;
}

}  // namespace tavrix

#pragma GCC diagnostic pop
