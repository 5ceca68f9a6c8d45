/*
 * Checks that the server answers for one serial tail, then prints the top level of its tree. It
 * returns 1 only when the link is not established; a listing with no usable reply still returns 0.
 */
#include "cli/link_check.h"

namespace tavrix::cli {

int RunLinkCheck(TavrixUpdataApp& app, const std::string& serialTail, std::ostream& out) {
    app.state.requestSerial = serialTail;
    // Cleared before the check, so the refusal note appears only when this check set
    // kFailureNetwork.
    app.state.failureKind = kFailureNone;
    out << "server: " << app.endpoints.urlGetFiles << "\n";
    if (app.CheckServerLink() == 1) {
        out << "link: not established"
            << (app.state.failureKind == kFailureNetwork ? " (the server refused this device)" : "")
            << "\n";
        return 1;
    }
    out << "link: established\n";

    std::string body;
    ListingReply reply;
    // A status other than kHttpOk and a body the parser rejects both count as no usable reply.
    if (app.RequestListing(app.endpoints.urlGetFiles, g_allFileRoot, "", serialTail, body) != kHttpOk ||
        !app.listingParser.Parse(body, reply)) {
        out << "listing of " << g_allFileRoot << ": no usable reply\n";
        return 0;
    }
    out << "listing of " << g_allFileRoot << " (returnCode " << reply.returnCode << ", "
        << reply.list.size() << " entries):\n";
    for (const ListingEntry& e : reply.list) {
        // Entries that are not downloadable are marked "(skipped)", and only files print their
        // md5.
        out << "  " << (e.IsDirectory() ? "dir " : "file") << "  "
            << (e.IsDownloadable() ? "          " : "(skipped) ") << e.filename;
        if (!e.IsDirectory()) out << "  md5 " << e.md5;
        out << "\n";
    }
    return 0;
}

}  // namespace tavrix::cli
