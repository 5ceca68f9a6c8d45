#include "server/device_handlers.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "server/device_tree.h"
#include "server/listing.h"
#include "server/replies.h"
#include "server/request_context.h"
#include "server/tree_paths.h"

namespace tavrix::server {
namespace {

constexpr std::string_view kNonJsonPage = "<html><body>Service Unavailable</body></html>";
constexpr std::string_view kNotFoundPage =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>";
constexpr const char* kHtmlType = "text/html";
// Far deeper than any JSON reader follows; the head looks like a listing.
constexpr std::size_t kDeepJsonLevels = 100'000;
// A trickle: one byte this often, ten bytes a second, which no client that
// asks for 1 KiB a minute accepts.
constexpr std::chrono::milliseconds kTricklePace(100);
// How often a held reply looks whether the plan was cleared.
constexpr std::chrono::milliseconds kHoldPoll(10);

std::string DeepJson() {
    return R"({"returnCode":"0000","returnMessage":"OK","list":)" + std::string(kDeepJsonLevels, '[') +
           std::string(kDeepJsonLevels, ']') + "}";
}

// Whole bytes of an open file, read with pread; nullopt when it cannot be
// read as long as it was when opened.
std::optional<std::string> ReadWhole(const UniqueFd& file, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(file.Get(), bytes.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The body a byte at a time, paced, ending at once when the server stops.
void SendTrickle(httplib::Response& res, int status, std::string body, const char* type,
                 StopLatch& stopping) {
    res.status = status;
    if (body.empty()) return res.set_content(std::move(body), type);
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(shared->size(), type,
                             [shared, &stopping](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= shared->size() || stopping.WaitFor(kTricklePace)) return false;
                                 return sink.write(shared->data() + offset, 1);
                             });
}

// The body with no Content-Length: the client learns its end only from the
// connection closing, so the connection is closed right after it.
void SendWithoutLength(httplib::Response& res, int status, std::string body, const char* type) {
    res.status = status;
    res.set_header("Connection", "close");
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(type, [shared](std::size_t offset, httplib::DataSink& sink) {
        if (offset < shared->size() && !sink.write(shared->data() + offset, shared->size() - offset))
            return false;
        sink.done();
        RequestContext::Current().DropConnection();  // nothing may follow the body
        return true;
    });
}

std::string CacheKey(const std::string& tree, const std::vector<std::string>& parts) {
    std::string key = tree;
    for (const std::string& part : parts) key += "/" + part;
    return key;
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
    : trees_(std::move(root)), stall_(stall), faults_(faults), stopping_(stopping), tally_(tally) {}

std::optional<FaultMode> DeviceHandlers::TakeFault(RequestKind kind) {
    const std::optional<FaultMode> fault = faults_.Take(kind);
    if (!fault) return fault;
    RequestContext& context = RequestContext::Current();
    AddNote("fault " + std::string(ModeName(*fault)));
    if (fault == FaultMode::kHold) Hold();
    if (fault == FaultMode::kStall) {
        const bool stopping = stopping_.WaitFor(stall_);
        context.note += stopping ? ", server stopping: dropped" : ": dropped";
        context.DropConnection();
    }
    return fault;
}

void DeviceHandlers::Hold() {
    const std::uint64_t clears = faults_.Clears();
    const auto deadline = std::chrono::steady_clock::now() + stall_;
    RequestContext& context = RequestContext::Current();
    while (faults_.Clears() == clears) {
        if (std::chrono::steady_clock::now() >= deadline) {
            context.note += ": held for the stall time";
            return;
        }
        if (stopping_.WaitFor(kHoldPoll)) {
            context.note += ", server stopping: dropped";
            context.DropConnection();
            return;
        }
    }
    context.note += ": released";
}

void DeviceHandlers::Reply(httplib::Response& res, int status, std::string body, const char* type,
                           std::optional<FaultMode> fault) {
    if (fault == FaultMode::kNotFound) return SendText(res, 404, std::string(kNotFoundPage), kHtmlType, fault);
    if (fault == FaultMode::kTrickle) return SendTrickle(res, status, std::move(body), type, stopping_);
    if (fault == FaultMode::kNoLength) return SendWithoutLength(res, status, std::move(body), type);
    SendText(res, status, std::move(body), type, fault);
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
    } else if (fault == FaultMode::kDeepJson) {
        body = DeepJson();
    } else {
        body = ListingBody(asked);
    }
    Reply(res, 200, std::move(body), type, fault);
}

std::string DeviceHandlers::ListingBody(const PathAndSerial& asked) {
    if (!asked.path) return RefusalJson(kCodeBadPath, "invalid directory path");
    if (!asked.serial || !IsSafeSerial(*asked.serial))
        return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    const std::optional<std::vector<std::string>> parts = SplitTreePath(*asked.path);
    if (!parts) return RefusalJson(kCodeBadPath, "invalid directory path");
    const DeviceTree tree = trees_.Open(*asked.serial);
    if (!tree.dir) return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    // The top of the tree is listed through the tree's own descriptor.
    UniqueFd opened;
    if (!parts->empty()) {
        opened = OpenDirectoryIn(tree.Fd(), *parts);
        if (!opened) return RefusalJson(kCodeNoDirectory, "no such directory");
    }
    const int dir = parts->empty() ? tree.Fd() : opened.Get();
    DirectoryListing listing = ListDirectory(dir, CacheKey(tree.name, *parts), md5s_, listings_);
    if (!listing.unrequestable.empty()) {
        std::string names;
        for (const std::string& name : listing.unrequestable)
            names += (names.empty() ? "" : ", ") + name;
        AddNote("not listed, the tool cannot ask for them: " + names);
    }
    return std::move(listing.json);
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
    const auto NotFound = [&](std::string_view code, std::string_view message) {
        Reply(res, 404, RefusalJson(code, message), kJsonType, fault);
    };
    if (fault == FaultMode::kNotFound) return Reply(res, 404, {}, kHtmlType, fault);
    if (!asked.path) return NotFound(kCodeBadPath, "invalid file path");
    if (!asked.serial || !IsSafeSerial(*asked.serial))
        return NotFound(kCodeUnknownDevice, "unknown device serial");
    const std::optional<std::vector<std::string>> parts = SplitTreePath(*asked.path);
    if (!parts) return NotFound(kCodeBadPath, "invalid file path");
    const DeviceTree tree = trees_.Open(*asked.serial);
    if (!tree.dir) return NotFound(kCodeUnknownDevice, "unknown device serial");
    FileStamp stamp;
    UniqueFd file = OpenFileIn(tree.Fd(), *parts, stamp);
    if (!file) return NotFound(kCodeNoFile, "no such file");
    if (fault == FaultMode::kTrickle || fault == FaultMode::kNoLength) {
        std::optional<std::string> bytes = ReadWhole(file, stamp.size);
        if (!bytes) return NotFound(kCodeNoFile, "file cannot be read");
        return Reply(res, 200, std::move(*bytes), kBytesType, fault);
    }
    SendFile(res, std::move(file), stamp.size, fault);
}

}  // namespace tavrix::server
