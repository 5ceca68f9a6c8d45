#include "server/listing.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "server/device_tree.h"
#include "server/tool_requests.h"

namespace tavrix::server {
namespace {

const char* Flag(bool value) { return value ? "true" : "false"; }

Json::StreamWriterBuilder Builder() {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Names go out as the bytes they are on disk, so that the tool asks for
    // them back unchanged.
    builder["emitUTF8"] = true;
    return builder;
}

std::string Write(const Json::Value& root) { return Json::writeString(Builder(), root); }

Json::Value Reply(std::string_view code, std::string_view message) {
    Json::Value root(Json::objectValue);
    root["returnCode"] = std::string(code);
    root["returnMessage"] = std::string(message);
    root["list"] = Json::Value(Json::arrayValue);
    return root;
}

}  // namespace

struct ListingJson::Writer {
    std::unique_ptr<Json::StreamWriter> json{Builder().newStreamWriter()};
    std::ostringstream piece;

    // `value` as jsoncpp writes it.
    std::string_view Text(const Json::Value& value) {
        piece.str({});
        json->write(value, &piece);
        return piece.view();
    }
};

ListingJson::ListingJson() : writer_(std::make_unique<Writer>()), text_(R"({"list":[)") {}

ListingJson::~ListingJson() = default;

void ListingJson::Add(const ListedEntry& entry) {
    // Members in the order jsoncpp writes them (by name), so that the text is
    // the one a whole document would give.
    Json::Value item(Json::objectValue);
    item["directory"] = Flag(entry.directory);
    item["filename"] = entry.filename;
    item["downloadable"] = Flag(entry.downloadable);
    if (!entry.directory) item["md5"] = entry.md5;
    if (!empty_) text_ += ',';
    empty_ = false;
    text_ += writer_->Text(item);
}

std::string ListingJson::Finish() && {
    text_ += R"(],"returnCode":)";
    text_ += writer_->Text(Json::Value(std::string(kCodeAccepted)));
    text_ += R"(,"returnMessage":)";
    text_ += writer_->Text(Json::Value("OK"));
    text_ += '}';
    return std::move(text_);
}

DirectoryListing ListDirectory(int dir, const std::string& cacheKey, Md5Cache& md5s, ListingCache& listings) {
    const std::set<std::string> withheld = ReadNotDownloadable(dir);
    ListingSource source{ReadEntries(dir), {}};
    source.downloadable.reserve(source.entries.size());
    for (const TreeEntry& entry : source.entries) source.downloadable.push_back(!withheld.contains(entry.name));
    if (std::optional<DirectoryListing> kept = listings.Find(cacheKey, source)) return std::move(*kept);

    DirectoryListing listed;
    ListingJson json;
    // Kept for next time only when every digest in it is one the Md5Cache
    // keeps under the stamp read: not one of a file written while it was read.
    bool digestsKept = true;
    for (std::size_t i = 0; i < source.entries.size(); ++i) {
        const TreeEntry& entry = source.entries[i];
        // Listed, such a name would fail on every update.
        if (!CanBeRequested(entry.name)) {
            listed.unrequestable.push_back(entry.name);
            continue;
        }
        ListedEntry item{entry.name, entry.directory, source.downloadable[i], {}};
        if (!entry.directory) {
            bool kept = false;
            std::optional<std::string> md5 = md5s.Digest(
                cacheKey + "/" + entry.name, entry.stamp, [&] { return OpenFileAt(dir, entry.name); }, &kept);
            digestsKept = digestsKept && kept;
            if (!md5) continue;
            item.md5 = std::move(*md5);
        }
        json.Add(item);
    }
    listed.json = std::move(json).Finish();
    if (digestsKept) listings.Keep(cacheKey, std::move(source), listed);
    return listed;
}

std::string RefusalJson(std::string_view code, std::string_view message) {
    return Write(Reply(code, message));
}

}  // namespace tavrix::server
