/*
 * Points the mirror at the given serial tail with an empty path and checks the server link. On
 * success it reads the listing of the tree's top and prints one line per entry, marking
 * directories and entries that are skipped.
 */
#include "cli/link_check.h"

namespace tavrix::cli {

int RunLinkCheck(TavrixUpdataApp& app, const std::string& serialTail, std::ostream& out) {
    TreeMirror& mirror = app.Mirror();
    mirror.Reset();
    // A look at the server only: no disk is written.
    mirror.Target(app.Disk(), "", serialTail);
    out << "server: " << app.Endpoints().urlGetFiles << "\n";
    // A result of 1 means the link failed; a network failure kind is reported as the server
    // refusing the device.
    if (mirror.CheckServerLink() == 1) {
        out << "link: not established"
            << (mirror.FailureKind() == kFailureNetwork ? " (the server refused this device)" : "") << "\n";
        return 1;
    }
    out << "link: established\n";

    ListingReply reply;
    // A listing that cannot be read still returns 0, since the link itself was established.
    if (!mirror.ReadListing("", reply)) {
        out << "listing of " << g_allFileRoot << ": no usable reply\n";
        return 0;
    }
    out << "listing of " << g_allFileRoot << " (returnCode " << reply.returnCode << ", "
        << reply.list.size() << " entries):\n";
    for (const ListingEntry& e : reply.list) {
        out << "  " << (e.IsDirectory() ? "dir " : "file") << "  "
            << (e.IsDownloadable() ? "          " : "(skipped) ") << e.filename;
        // Only files get an MD5 column.
        if (!e.IsDirectory()) out << "  md5 " << e.md5;
        out << "\n";
    }
    return 0;
}

}  // namespace tavrix::cli
