/*
 * Serves the listing and download requests of the update tool from device trees on disk. Each
 * handler counts the request, notes the fields it read, then takes at most one fault from the
 * shared plan: a stall ends the handler with no reply, other faults swap or spoil the body. Checks
 * then run in a fixed order (path field, serial, path split, tree, directory or file), each
 * failure becoming a JSON refusal. Listings go through the MD5 and listing caches; downloads are
 * sent from the open file unless a fault needs the bytes in memory.
 */
#include "server/device_handlers.h"

#include <unistd.h>

#include <cerrno>

#include "server/device_tree.h"
#include "server/listing.h"
#include "server/replies.h"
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
        // pread reads at an explicit offset, so the descriptor's own position is left as it was
        // for any later use of the file.
        const ssize_t got = ::pread(file.Get(), bytes.data() + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // A read of zero before `length` bytes means the file shrank since it was stamped, and is
        // taken as unreadable.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::string CacheKey(const std::string& tree, const std::vector<std::string>& parts) {
    // The tree name and the path's parts joined by "/", such as "_default/a/b" for tree "_default"
    // and parts {"a", "b"}; no parts gives the tree name alone.
    std::string key = tree;
    for (const std::string& part : parts) key += "/" + part;
    return key;
}

// The fields as read, for the log.
void NoteFields(Served& served, std::string_view pathField, const PathAndSerial& asked) {
    // emplace sets the fields even when neither was read, so the log then shows none instead of
    // the raw form fields.
    auto& fields = served.fields.emplace();
    if (asked.path) fields.emplace_back(pathField, *asked.path);
    if (asked.serial) fields.emplace_back("sn", *asked.serial);
}

}  // namespace

DeviceHandlers::DeviceHandlers(std::filesystem::path root, std::chrono::seconds stall,
                               FaultPlan& faults, RequestTally& tally)
    : trees_(std::move(root)), stall_(stall), faults_(faults), tally_(tally) {}

std::optional<FaultMode> DeviceHandlers::TakeFault(RequestKind kind, Served& served) {
    const std::optional<FaultMode> fault = faults_.Take(kind);
    if (!fault) return fault;
    served.AddNote("fault " + std::string(ModeName(*fault)));
    if (fault == FaultMode::kStall) {
        served.reply.delay = Reply::Delay::kStall;
        // A stall leaves the reply unset: the handler returns at once and the front drops the
        // connection after `stall_`.
        served.reply.wait = stall_;
    } else if (fault == FaultMode::kHold) {
        served.reply.delay = Reply::Delay::kHold;
        served.reply.wait = stall_;
        // The lambda keeps the clear count from when the fault was taken; once a Reset clears the
        // plan the count differs and the held reply is released.
        served.reply.released = [&faults = faults_, clears = faults_.Clears()] {
            return faults.Clears() != clears;
        };
    }
    return fault;
}

void DeviceHandlers::ReplyText(Reply& reply, int status, std::string body, const char* type,
                               std::optional<FaultMode> fault) {
    // A not-found fault replaces whatever was decided, status and body alike, with the fixed HTML
    // 404 page.
    if (fault == FaultMode::kNotFound) return SendText(reply, 404, std::string(kNotFoundPage), kHtmlType, fault);
    SendText(reply, status, std::move(body), type, fault);
    // An empty body has no byte to trickle, so it is left unpaced.
    if (fault == FaultMode::kTrickle && reply.length > 0) reply.pace = kTricklePace;
    // The client learns the end of the body only from the connection closing.
    if (fault == FaultMode::kNoLength) reply.withLength = false;
}

void DeviceHandlers::Listing(Served& served) {
    // The count goes up before any fault is taken, so requests that get a fault, even a stall, are
    // counted too.
    ++tally_.listing;
    const PathAndSerial asked = ReadFormBody(served.request.body, "dirPath");
    NoteFields(served, "dirPath", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kListing, served);
    // A stall sets no reply at all; the front only waits out the connection.
    if (fault == FaultMode::kStall) return;

    std::string body;
    const char* type = kJsonType;
    if (fault == FaultMode::kNonJson) {
        body = kNonJsonPage;
        // The HTML page goes out as bytes, not JSON, which the tool cannot read as a listing.
        type = kBytesType;
    } else if (fault == FaultMode::kRefuse) {
        // The refusal replaces the real listing with a well-formed error; the request's fields are
        // not checked at all.
        body = RefusalJson(kCodeUnknownDevice, "refused (injected fault)");
    } else if (fault == FaultMode::kDeepJson) {
        body = DeepJson();
    } else {
        body = ListingBody(asked, served);
    }
    ReplyText(served.reply, 200, std::move(body), type, fault);
}

std::string DeviceHandlers::ListingBody(const PathAndSerial& asked, Served& served) {
    if (!asked.path) return RefusalJson(kCodeBadPath, "invalid directory path");
    // The serial picks the folder on disk, so it is checked before the tree is opened with it.
    if (!asked.serial || !IsSafeSerial(*asked.serial))
        return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    const std::optional<std::vector<std::string>> parts = SplitTreePath(*asked.path);
    if (!parts) return RefusalJson(kCodeBadPath, "invalid directory path");
    const DeviceTree tree = trees_.Open(*asked.serial);
    if (!tree.dir) return RefusalJson(kCodeUnknownDevice, "unknown device serial");
    // The top of the tree is listed through the tree's own descriptor.
    UniqueFd opened;
    // Any deeper path is opened step by step below the tree; a missing step or one that is not a
    // real directory gives the no-directory refusal.
    if (!parts->empty()) {
        opened = OpenDirectoryIn(tree.Fd(), *parts);
        if (!opened) return RefusalJson(kCodeNoDirectory, "no such directory");
    }
    const int dir = parts->empty() ? tree.Fd() : opened.Get();
    DirectoryListing listing = ListDirectory(dir, CacheKey(tree.name, *parts), md5s_, listings_);
    // Entries the tool cannot ask for are left out of the JSON; their names go to the log note,
    // joined by ", ".
    if (!listing.unrequestable.empty()) {
        std::string names;
        for (const std::string& name : listing.unrequestable)
            names += (names.empty() ? "" : ", ") + name;
        served.AddNote("not listed, the tool cannot ask for them: " + names);
    }
    return std::move(listing.json);
}

void DeviceHandlers::DownloadByForm(Served& served) {
    ++tally_.downloadPost;
    const PathAndSerial asked = ReadFormBody(served.request.body, "file");
    NoteFields(served, "file", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kDownloadPost, served);
    if (fault == FaultMode::kStall) return;
    Download(asked, served, fault);
}

void DeviceHandlers::DownloadByAddress(Served& served) {
    ++tally_.downloadGet;
    const PathAndSerial asked = ReadAddressTarget(served.request.target, kDownloadPath);
    NoteFields(served, "path", asked);
    const std::optional<FaultMode> fault = TakeFault(RequestKind::kDownloadGet, served);
    if (fault == FaultMode::kStall) return;
    Download(asked, served, fault);
}

void DeviceHandlers::Download(const PathAndSerial& asked, Served& served, std::optional<FaultMode> fault) {
    Reply& reply = served.reply;
    const auto NotFound = [&](std::string_view code, std::string_view message) {
        ReplyText(reply, 404, RefusalJson(code, message), kJsonType, fault);
    };
    // Checked before the fields, so every fitting request gets a 404, valid or not; ReplyText puts
    // the HTML page in place of the empty body.
    if (fault == FaultMode::kNotFound) return ReplyText(reply, 404, {}, kHtmlType, fault);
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
    // Pacing and an absent length are applied to a text body, so for these two the file is read
    // whole into memory first, using the size it had when opened.
    if (fault == FaultMode::kTrickle || fault == FaultMode::kNoLength) {
        std::optional<std::string> bytes = ReadWhole(file, stamp.size);
        if (!bytes) return NotFound(kCodeNoFile, "file cannot be read");
        return ReplyText(reply, 200, std::move(*bytes), kBytesType, fault);
    }
    // Every other case, fault or none, sends the body from the open file, which is moved into the
    // reply.
    SendFile(reply, std::move(file), stamp.size, fault);
}

}  // namespace tavrix::server
