#include "cli/link_check.h"

namespace tavrix::cli {

int RunLinkCheck(TavrixUpdataApp& app, const std::string& serialTail, std::ostream& out) {
    app.state.requestSerial = serialTail;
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
    if (app.RequestListing(app.endpoints.urlGetFiles, g_allFileRoot, "", serialTail, body) != kHttpOk ||
        !app.listingParser.Parse(body, reply)) {
        out << "listing of " << g_allFileRoot << ": no usable reply\n";
        return 0;
    }
    out << "listing of " << g_allFileRoot << " (returnCode " << reply.returnCode << ", "
        << reply.list.size() << " entries):\n";
    for (const ListingEntry& e : reply.list) {
        out << "  " << (e.IsDirectory() ? "dir " : "file") << "  "
            << (e.IsDownloadable() ? "          " : "(skipped) ") << e.filename;
        if (!e.IsDirectory()) out << "  md5 " << e.md5;
        out << "\n";
    }
    return 0;
}

}  // namespace tavrix::cli

namespace tavrix::cli {

int RunSync(TavrixUpdataApp& app, const std::string& drive, const std::string& serialTail,
            std::ostream& out) {
    app.driveText = drive;
    app.state.serialTail = serialTail;
    app.state.requestSerial = serialTail;
    app.state.failureKind = kFailureNone;
    app.state.level = 0;
    app.state.progressActive = 0;

    app.ShowStatus("Linking the server, please wait...");
    if (app.CheckServerLink() == 1) {
        out << "outcome: the update server cannot be reached or refuses this device\n";
        return 1;
    }
    app.ShowStatus("Updating, please wait...");
    if (app.WriteDeviceLog() == 0) {
        out << "outcome: the device update log could not be written on " << drive << "\n";
        return 1;
    }
    const int kind = app.SyncDirectory("");
    static const char* const kOutcome[] = {
        "the device disk is up to date",
        "the update server cannot be reached or refused the device (failure kind 1)",
        "the device disk refused a file (failure kind 2)",
        "data failed its check (failure kind 3)",
    };
    out << "outcome: " << kOutcome[kind >= 0 && kind <= 3 ? kind : 3] << " ("
        << static_cast<int>(app.state.progressActive) << " files handled)\n";
    return kind == kFailureNone ? 0 : 1;
}

}  // namespace tavrix::cli
