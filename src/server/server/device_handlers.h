#pragma once
// The three requests the update tool sends: the listing of a directory, and
// a file download by form or by address. Every reply passes through the
// fault plan first.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/fault_plan.h"
#include "server/listing_cache.h"
#include "server/md5_cache.h"
#include "server/request_counts.h"
#include "server/stop_latch.h"
#include "server/tool_requests.h"
#include "server/tree_folders.h"

namespace tavrix::server {

inline constexpr std::string_view kListingPath = "/rs/user/getFiles";
inline constexpr std::string_view kDownloadPath = "/rs/user/download";

class DeviceHandlers {
public:
    DeviceHandlers(std::filesystem::path root, std::chrono::seconds stall, FaultPlan& faults,
                   StopLatch& stopping, RequestTally& tally);

    // POST kListingPath, body "dirPath=...&sn=..." (see ReadFormBody).
    void Listing(const httplib::Request& req, httplib::Response& res);
    // POST kDownloadPath, body "file=...&sn=..." (see ReadFormBody).
    void DownloadByForm(const httplib::Request& req, httplib::Response& res);
    // GET kDownloadPath + "/allfile/...?sn=...": the raw request target (see
    // ReadAddressTarget).
    void DownloadByAddress(std::string_view target, httplib::Response& res);

private:
    // The fault for this request, noted for the log; a stall is served here.
    std::optional<FaultMode> TakeFault(RequestKind kind);
    // A hold fault's wait: until the fault plan is cleared, the stall time
    // passes or the server stops.
    void Hold();
    std::string ListingBody(const PathAndSerial& asked);
    void Download(const PathAndSerial& asked, httplib::Response& res,
                  std::optional<FaultMode> fault);
    // A reply that is text of its own (a listing, a refusal), spoiled as
    // `fault` says.
    void Reply(httplib::Response& res, int status, std::string body, const char* type,
               std::optional<FaultMode> fault);

    TreeFolders trees_;
    const std::chrono::seconds stall_;
    FaultPlan& faults_;
    StopLatch& stopping_;
    RequestTally& tally_;
    Md5Cache md5s_;
    ListingCache listings_;
};

}  // namespace tavrix::server
