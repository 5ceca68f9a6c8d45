// The first server step of a job: does the update server answer for this
// device? Up to three listings of the device's link-check folder
// (DeviceLayout), back to back. A refusal is sticky through the failure
// kind: once refused, later attempts are still sent but count as failed too.
#include "device/device_layout.h"
#include "sync/tree_mirror.h"

namespace tavrix {

TreeMirror::TreeMirror(ServerRequests& requests, WindowPort& window, StatusLine& status, std::uint64_t batchBytes)
    : requests_(requests), window_(window), status_(status), batch_(batchBytes) {}

void TreeMirror::Target(DiskPort& disk, std::string drive, std::string serial) {
    disk_ = &disk;
    driveText_ = std::move(drive);
    requestSerial_ = std::move(serial);
    batch_.Target(disk_, driveText_);
}

void TreeMirror::Reset() {
    progressActive_ = 0;
    level_ = 0;
    failureKind_ = kFailureNone;
    for (int i = 0; i < 2; ++i) {
        levelTotal_[i] = 0;
        levelDone_[i] = 0;
    }
}

MirrorProgress TreeMirror::Progress() const {
    return {progressActive_, levelTotal_[0], levelDone_[0], levelTotal_[1], levelDone_[1]};
}

int TreeMirror::CheckServerLink() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string body;
        if (requests_.RequestListing(requests_.Endpoints().urlGetFiles, g_allFileRoot, DeviceLayout::kLinkCheckFolder,
                                     requestSerial_,
                                     body) != kHttpOk)
            continue;
        ListingReply reply;
        if (!listingParser_.Parse(body, reply)) continue;
        if (!reply.Accepted()) failureKind_ = kFailureNetwork;
        if (failureKind_ != kFailureNone) continue;
        if (reply.list.empty()) continue;
        return 0;
    }
    return 1;
}

bool TreeMirror::ReadListing(std::string_view dirPath, ListingReply& reply) {
    std::string body;
    return requests_.RequestListing(requests_.Endpoints().urlGetFiles, g_allFileRoot, dirPath, requestSerial_,
                                    body) == kHttpOk &&
           listingParser_.Parse(body, reply);
}

}  // namespace tavrix
