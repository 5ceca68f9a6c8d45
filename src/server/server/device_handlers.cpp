#include "server/device_handlers.h"

#include "server/device_tree.h"
#include "server/listing.h"
#include "server/replies.h"
#include "server/request_context.h"
#include "server/tree_paths.h"

namespace tavrix::server {
namespace {

constexpr std::string_view kNonJsonPage = "<html><body>Service Unavailable</body></html>";

std::string CacheKey(const std::string& tree, const std::vector<std::string>& parts) {
    std::string key = tree;
    for (const std::string& part : parts) key += "/" + part;
    return key;
}

void NotFound(httplib::Response& res, std::string_view code, std::string_view message,
              std::optional<FaultMode> fault) {
    SendText(res, 404, RefusalJson(code, message), kJsonType, fault);
}

// The fields as read, for the log.
void NoteFields(std::string_view pathField, const PathAndSerial& asked) {
    auto& fields = RequestContext::Current().fields.emplace();
    if (asked.path) fields.emplace_back(pathField, *asked.path);
    if (asked.serial) fields.emplace_back("sn", *asked.serial);
}

void AddNote(const std::string& text) {
    std::string& note = RequestContext::Current().note;
    if (!note.empty()) note += "; ";
    note += text;
}

}  // namespace

DeviceHandlers::DeviceHandlers(std::filesystem::path root, std::chrono::seconds stall,
                               FaultPlan& faults, StopLatch& stopping, RequestTally& tally)
    : root_(std::move(root)), stall_(stall), faults_(faults), stopping_(stopping), tally_(tally) {}

std::optional<FaultMode> DeviceHandlers::TakeFault(RequestKind kind) {
    const std::optional<FaultMode> fault = faults_.Take(kind);
    if (!fault) return fault;
    RequestContext& context = RequestContext::Current();
    AddNote("fault " + std::string(ModeName(*fault)));
    if (fault == FaultMode::kStall) {
        const bool stopping = stopping_.WaitFor(stall_);
        context.note += stopping ? ", server stopping: dropped" : ": dropped";
        context.DropConnection();
    }
    return fault;
}

void DeviceHandlers::Listing(const httplib::Request& req, httplib::Response& res) {
    ++tally_.listing;
    const PathAndSerial asked = ReadFormBody(req.body, "dirPath");
    NoteFields("dirPath", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kListing);
    if (fault == FaultMode::kStall) return;

    std::string body;
    const char* type = kJsonType;
    if (fault == FaultMode::kNonJson) {
        body = kNonJsonPage;
        type = kBytesType;
    } else if (fault == FaultMode::kRefuse) {
        body = RefusalJson(kCodeUnknownDevice, "refused (injected fault)");
    } else {
        body = ListingBody(asked);
    }
    SendText(res, 200, std::move(body), type, fault);
}

std::string DeviceHandlers::ListingBody(const PathAndSerial& asked) {
    if (!asked.path) return RefusalJson(kCodeBadPath, "invalid directory path");
    if (!asked.serial || !IsSafeSerial(*asked.serial))
        return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    const std::optional<std::vector<std::string>> parts = SplitTreePath(*asked.path);
    if (!parts) return RefusalJson(kCodeBadPath, "invalid directory path");
    const DeviceTree tree = OpenDeviceTree(root_, *asked.serial);
    if (!tree.dir) return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    const UniqueFd dir = OpenDirectoryIn(tree.dir.Get(), *parts);
    if (!dir) return RefusalJson(kCodeNoDirectory, "no such directory");
    const DirectoryListing listing = ListDirectory(dir.Get(), CacheKey(tree.name, *parts), md5s_);
    if (!listing.unrequestable.empty()) {
        std::string names;
        for (const std::string& name : listing.unrequestable)
            names += (names.empty() ? "" : ", ") + name;
        AddNote("not listed, the tool cannot ask for them: " + names);
    }
    return AcceptedListingJson(listing.entries);
}

void DeviceHandlers::DownloadByForm(const httplib::Request& req, httplib::Response& res) {
    ++tally_.downloadPost;
    const PathAndSerial asked = ReadFormBody(req.body, "file");
    NoteFields("file", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kDownloadPost);
    if (fault == FaultMode::kStall) return;
    Download(asked, res, fault);
}

void DeviceHandlers::DownloadByAddress(std::string_view target, httplib::Response& res) {
    ++tally_.downloadGet;
    const PathAndSerial asked = ReadAddressTarget(target, kDownloadPath);
    NoteFields("path", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kDownloadGet);
    if (fault == FaultMode::kStall) return;
    Download(asked, res, fault);
}

void DeviceHandlers::Download(const PathAndSerial& asked, httplib::Response& res,
                              std::optional<FaultMode> fault) {
    if (!asked.path) return NotFound(res, kCodeBadPath, "invalid file path", fault);
    if (!asked.serial || !IsSafeSerial(*asked.serial))
        return NotFound(res, kCodeUnknownDevice, "unknown device serial", fault);
    const std::optional<std::vector<std::string>> parts = SplitTreePath(*asked.path);
    if (!parts) return NotFound(res, kCodeBadPath, "invalid file path", fault);
    const DeviceTree tree = OpenDeviceTree(root_, *asked.serial);
    if (!tree.dir) return NotFound(res, kCodeUnknownDevice, "unknown device serial", fault);
    FileStamp stamp;
    UniqueFd file = OpenFileIn(tree.dir.Get(), *parts, stamp);
    if (!file) return NotFound(res, kCodeNoFile, "no such file", fault);
    SendFile(res, std::move(file), stamp.size, fault);
}

}  // namespace tavrix::server
