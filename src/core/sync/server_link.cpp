// The first server step of a job: does the update server answer for this
// device? Up to three listings of the device's link-check folder
// (DeviceLayout), back to back. A refusal is sticky through the failure
// kind: once refused, later attempts are still sent but count as failed too.
#include "device/device_layout.h"
#include "sync/tree_mirror.h"

namespace tavrix {

int TreeMirror::CheckServerLink() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        ListingReply reply;
        if (!listings_.ReadOnce(DeviceLayout::kLinkCheckFolder, reply)) continue;
        if (!reply.Accepted()) failureKind_ = kFailureNetwork;
        if (failureKind_ != kFailureNone) continue;
        if (reply.list.empty()) continue;
        return 0;
    }
    return 1;
}

}  // namespace tavrix
