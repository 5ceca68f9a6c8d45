// The depth-first mirror of the server's tree onto the device disk. It only
// adds and overwrites: nothing the server stops listing is ever deleted.
//
// Design notes. The walk's state (depth, path segments, counters) lives in
// the app and in UpdateState rather than in the recursion, because the
// progress timer reads the counters of depths 0 and 1 from the UI thread.
// The first failure stops every level of the walk.
#include <array>

#include "app/tavrix_updata_app.h"
#include "platform/device_path.h"

namespace tavrix {
namespace {

bool IsCodeFolder(std::string_view name) { return name == "g_code" || name == "g_disp"; }

}  // namespace

int TavrixUpdataApp::SyncDirectory(std::string_view name) {
    if (state.failureKind != kFailureNone) return state.failureKind;
    const int depth = state.level;
    if (depth == 0) checksumWrittenFor.clear();  // a new walk
    pathSegments[depth] = name;
    std::string serverDir;
    for (int i = 0; i <= depth; ++i) serverDir += pathSegments[i];

    ListingReply reply;
    while (true) {
        std::string body;
        int result = kHttpFailed;
        for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt)
            result = RequestListing(endpoints.urlGetFiles, g_allFileRoot, serverDir,
                                    state.requestSerial, body);
        if (result != kHttpOk) {
            ++badReplyCount;  // no reply counts as an unparsable one
            return state.failureKind = kFailureNetwork;
        }
        if (listingParser.Parse(body, reply)) break;
        if (++badReplyCount >= 3) return state.failureKind = kFailureData;
    }
    badReplyCount = 0;
    if (!reply.Accepted()) return state.failureKind = kFailureNetwork;

    state.levelTotal[depth] = static_cast<int>(reply.list.size());
    for (std::size_t i = 0; i < reply.list.size(); ++i) {
        if (state.failureKind != kFailureNone) return state.failureKind;
        state.levelDone[depth] = static_cast<int>(i);
        if (!reply.list[i].IsDownloadable()) continue;
        if (SyncEntry(reply.list[i], depth, serverDir) != kFailureNone) return state.failureKind;
    }
    if (state.level > 0) --state.level;
    return state.failureKind;
}

// One downloadable entry of the listing of `serverDir` at `depth`: 0 to go on
// with the next entry, else the failure kind that stops the walk.
// Whether this walk has already written the checksum file for a file of the
// same name in another folder: then it holds that file's digest, not this one's.
bool TavrixUpdataApp::WrittenForAnother(const std::string& checksumPath, const std::string& diskPath) const {
    const auto it = checksumWrittenFor.find(checksumPath);
    return it != checksumWrittenFor.end() && it->second != diskPath;
}

int TavrixUpdataApp::SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir) {
    // Listing replies are JSON, so names are UTF-8 whatever the PC's code page.
    const std::string& name = entry.filename;
    // A name that would leave its folder never becomes a path.
    if (!IsSafeName(name)) return state.failureKind = kFailureData;

    if (entry.IsDirectory()) {
        if (depth + 1 >= kMaxLevels) return state.failureKind = kFailureData;  // deeper than the tables
        state.level = depth + 1;
        pathSegments[depth + 1] = "/" + name;
        std::string diskDir = driveText + serverDir + pathSegments[depth + 1];
        if (depth + 1 == 1 && IsCodeFolder(name)) {
            JobDisk().CreateDirectory(driveText + "/Function");
            diskDir = driveText + "/Function/code";
        }
        JobDisk().CreateDirectory(diskDir);
        if (SyncDirectory("/" + name) != kFailureNone) return state.failureKind;
        return kFailureNone;
    }

    const std::string diskDir = depth == 1 && IsCodeFolder(std::string_view(serverDir).substr(1))
                                    ? driveText + "/Function/code"
                                    : driveText + serverDir;
    const std::string serverPath = serverDir + "/" + name;
    const std::string diskPath = diskDir + "/" + name;
    const std::string& listedMd5 = entry.md5;

    const std::string checksumDir = driveText + "/md5";
    DiskPort& jobDisk = JobDisk();
    if (!jobDisk.PathFileExists(checksumDir)) jobDisk.CreateDirectory(checksumDir);
    const std::string checksumPath = checksumDir + "/" + name + ".md5";

    if (name != "V_HARDWORE.p1" && !WrittenForAnother(checksumPath, diskPath) && jobDisk.PathFileExists(diskPath) &&
        jobDisk.PathFileExists(checksumPath)) {
        std::unique_ptr<DiskFile> file = jobDisk.Open(checksumPath, OpenMode::kExistingWrite);
        if (!file) return state.failureKind = kFailureDisk;
        std::array<char, 33> kept{};
        const bool read = file->Read(std::span<char>(kept.data(), 32)) >= 0;
        file->Close();
        // An empty checksum file (left by an interrupted rewrite) vouches for nothing.
        const std::string_view keptMd5(kept.data());
        if (read && !keptMd5.empty() && keptMd5 == listedMd5) {
            ++state.progressActive;
            return kFailureNone;
        }
    }
    FetchFile(serverDir, serverPath, diskPath, checksumPath, listedMd5);
    return state.failureKind;
}

}  // namespace tavrix
