#pragma once
// The three requests the update tool sends: the listing of a directory, and
// a file download by form or by address. Every reply passes through the
// fault plan first.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/exchange.h"
#include "server/fault_plan.h"
#include "server/listing_cache.h"
#include "server/md5_cache.h"
#include "server/request_counts.h"
#include "server/tool_requests.h"
#include "server/tree_folders.h"

namespace tavrix::server {

inline constexpr std::string_view kListingPath = "/rs/user/getFiles";
inline constexpr std::string_view kDownloadPath = "/rs/user/download";

class DeviceHandlers {
public:
    DeviceHandlers(std::filesystem::path root, std::chrono::seconds stall, FaultPlan& faults,
                   RequestTally& tally);

    // POST kListingPath, body "dirPath=...&sn=..." (see ReadFormBody).
    void Listing(Served& served);
    // POST kDownloadPath, body "file=...&sn=..." (see ReadFormBody).
    void DownloadByForm(Served& served);
    // GET kDownloadPath + "/allfile/...?sn=...": the raw request target (see
    // ReadAddressTarget).
    void DownloadByAddress(Served& served);

private:
    // The fault for this request, noted for the log; a stall or a hold is
    // set on the reply, for the front to wait out.
    std::optional<FaultMode> TakeFault(RequestKind kind, Served& served);
    std::string ListingBody(const PathAndSerial& asked, Served& served);
    void Download(const PathAndSerial& asked, Served& served, std::optional<FaultMode> fault);
    // A reply that is text of its own (a listing, a refusal), spoiled as
    // `fault` says.
    static void ReplyText(Reply& reply, int status, std::string body, const char* type,
                          std::optional<FaultMode> fault);

    TreeFolders trees_;
    const std::chrono::seconds stall_;
    FaultPlan& faults_;
    RequestTally& tally_;
    Md5Cache md5s_;
    ListingCache listings_;
};

}  // namespace tavrix::server
