#include "server/listing.h"

#include <json/json.h>

#include "server/device_tree.h"
#include "server/tool_requests.h"

namespace tavrix::server {
namespace {

const char* Flag(bool value) { return value ? "true" : "false"; }

std::string Write(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Names go out as the bytes they are on disk, so that the tool asks for
    // them back unchanged.
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root);
}

Json::Value Reply(std::string_view code, std::string_view message) {
    Json::Value root(Json::objectValue);
    root["returnCode"] = std::string(code);
    root["returnMessage"] = std::string(message);
    root["list"] = Json::Value(Json::arrayValue);
    return root;
}

}  // namespace

DirectoryListing ListDirectory(int dir, const std::string& cacheKey, Md5Cache& md5s) {
    const std::set<std::string> withheld = ReadNotDownloadable(dir);
    DirectoryListing listed;
    for (const TreeEntry& entry : ReadEntries(dir)) {
        // Listed, such a name would fail on every update.
        if (!CanBeRequested(entry.name)) {
            listed.unrequestable.push_back(entry.name);
            continue;
        }
        ListedEntry item{entry.name, entry.directory, !withheld.contains(entry.name), {}};
        if (!entry.directory) {
            std::optional<std::string> md5 =
                md5s.Digest(cacheKey + "/" + entry.name, entry.stamp,
                            [&] { return OpenFileAt(dir, entry.name); });
            if (!md5) continue;
            item.md5 = std::move(*md5);
        }
        listed.entries.push_back(std::move(item));
    }
    return listed;
}

std::string AcceptedListingJson(const std::vector<ListedEntry>& entries) {
    Json::Value root = Reply(kCodeAccepted, "OK");
    Json::Value& list = root["list"];
    for (const ListedEntry& entry : entries) {
        Json::Value item(Json::objectValue);
        item["directory"] = Flag(entry.directory);
        item["filename"] = entry.filename;
        item["downloadable"] = Flag(entry.downloadable);
        if (!entry.directory) item["md5"] = entry.md5;
        list.append(std::move(item));
    }
    return Write(root);
}

std::string RefusalJson(std::string_view code, std::string_view message) {
    return Write(Reply(code, message));
}

}  // namespace tavrix::server
