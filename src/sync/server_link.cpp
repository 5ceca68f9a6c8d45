// The first server step of a job: does the update server answer for this
// device? Up to three listings of "/g_code", back to back. A refusal is
// sticky through failureKind: once refused, later attempts are still sent but
// count as failed too.
#include "app/tavrix_updata_app.h"

namespace tavrix {

int TavrixUpdataApp::CheckServerLink() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string body;
        if (RequestListing(endpoints.urlGetFiles, g_allFileRoot, "/g_code", state.requestSerial,
                           body) != kHttpOk)
            continue;
        ListingReply reply;
        if (!listingParser.Parse(body, reply)) continue;
        if (!reply.Accepted()) state.failureKind = kFailureNetwork;
        if (state.failureKind != kFailureNone) continue;
        if (reply.list.empty()) continue;
        return 0;
    }
    return 1;
}

}  // namespace tavrix
