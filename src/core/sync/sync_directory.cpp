// The depth-first walk of the server's tree. It only adds and overwrites:
// nothing the server stops listing is ever deleted (but for temporary files
// an earlier job left).
//
// Design notes. The device's disk is FAT, which holds two names that differ
// only in letter case as one file: a listing with two such names is bad
// data, like a name Windows cannot hold, and the flat "/md5" folder's rule
// about checksum files written for another file compares names that way
// too, on every platform. Only a regular file on the disk itself can be
// current: a folder, a link or a FIFO in its place is replaced like a wrong
// file, or fails the job when it cannot be.
#include <algorithm>
#include <array>
#include <iterator>

#include "device/device_layout.h"
#include "ports/device_path.h"
#include "ports/fat_names.h"
#include "sync/tree_mirror.h"

namespace tavrix {
namespace {

// The same entry listed twice changes nothing; anything else under one name
// (in any letter case) would put two things in one place on the disk.
bool SameEntry(const ListingEntry& a, const ListingEntry& b) {
    return a.filename == b.filename && a.IsDirectory() == b.IsDirectory() && a.md5 == b.md5;
}

// The entries of a listing that clash with an earlier downloadable entry.
std::vector<bool> ClashingEntries(const std::vector<ListingEntry>& list) {
    std::vector<bool> clashes(list.size(), false);
    std::unordered_map<std::string, std::size_t> first;  // folded name -> its first entry
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].IsDownloadable()) continue;
        const auto [it, isFirst] = first.try_emplace(FoldedName(list[i].filename), i);
        if (!isFirst && !SameEntry(list[it->second], list[i])) clashes[i] = true;
    }
    return clashes;
}

// Whether `path` is a regular file on the disk, for a disk that cannot list
// its folders: only such a file opens.
bool RegularFileThere(DiskPort& disk, const std::string& path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return false;
    file->Close();
    return true;
}

}  // namespace

int TreeMirror::SyncDirectory(std::string_view name) {
    const int depth = level_;
    WalkDirectory(name);
    // What was fetched takes its place once a folder of the root is done (two
    // of them share one folder on the disk, so no batch spans both), and
    // before a failure ends the walk: those files were checked.
    if (depth <= 1 || failureKind_ != kFailureNone) CommitStores();
    if (depth == 0) hashPipe_.Stop();
    return failureKind_;
}

int TreeMirror::WalkDirectory(std::string_view name) {
    if (failureKind_ != kFailureNone) return failureKind_;
    if (disk_ == nullptr) return Fail(kFailureDisk);
    const int depth = level_;
    if (depth == 0) {  // a new walk
        checksumWrittenFor_.clear();
        checksumKept_.clear();
        checksumDirSeen_ = false;
        batch_.Reset();
    }
    pathSegments_[depth] = name;
    std::string serverDir;
    for (int i = 0; i <= depth; ++i) serverDir += pathSegments_[i];

    ListingReply reply;
    while (true) {
        std::string body;
        int result = kHttpFailed;
        for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt)
            result = requests_.RequestListing(requests_.Endpoints().urlGetFiles, g_allFileRoot, serverDir,
                                              requestSerial_, body);
        if (result != kHttpOk) {
            ++badReplyCount_;  // no reply counts as an unparsable one
            return Fail(kFailureNetwork);
        }
        if (listingParser_.Parse(body, reply)) break;
        if (++badReplyCount_ >= 3) return Fail(kFailureData);
    }
    badReplyCount_ = 0;
    if (!reply.Accepted()) return Fail(kFailureNetwork);

    levelTotal_[depth] = static_cast<int>(reply.list.size());
    const std::vector<bool> clashes = ClashingEntries(reply.list);
    // No temporary file may take the name of anything this folder lists.
    for (const ListingEntry& entry : reply.list) {
        if (!entry.IsDownloadable() || !IsSafeName(entry.filename)) continue;
        const std::string folder = entry.IsDirectory() ? driveText_ + serverDir : DiskFolder(depth, serverDir);
        batch_.Reserve(folder + "/" + entry.filename);
    }
    // The files the files' folder holds, read once for all of them; a disk
    // that cannot list it is asked file by file. What an earlier job left
    // there under a temporary name goes.
    std::optional<FileNames> present;
    if (std::any_of(reply.list.begin(), reply.list.end(),
                    [](const ListingEntry& e) { return e.IsDownloadable() && !e.IsDirectory(); })) {
        const std::string folder = DiskFolder(depth, serverDir);
        if (std::optional<std::vector<std::string>> names = disk_->FileNames(folder)) {
            batch_.SweepLeftovers(folder, *names);
            present.emplace(std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
        }
    }
    for (std::size_t i = 0; i < reply.list.size(); ++i) {
        if (failureKind_ != kFailureNone) return failureKind_;
        levelDone_[depth] = static_cast<int>(i);
        if (!reply.list[i].IsDownloadable()) continue;
        // The disk holds it and an earlier entry as one: nothing is written for it.
        if (clashes[i]) return Fail(kFailureData);
        if (SyncEntry(reply.list[i], depth, serverDir, present ? &*present : nullptr) != kFailureNone)
            return failureKind_;
    }
    if (level_ > 0) --level_;
    return failureKind_;
}

// Where the files listed in `serverDir` at `depth` go on the disk: the
// device's layout places the folders of the root.
std::string TreeMirror::DiskFolder(int depth, const std::string& serverDir) const {
    return driveText_ + (depth == 1 ? DeviceLayout::DiskFolderOf(serverDir) : serverDir);
}

// Whether this walk has already written the checksum file for a file of the
// same name in another folder: then it holds that file's digest, not this
// one's. `checksumKey` is the checksum file's folded path: FAT holds
// "a.p1.md5" and "A.P1.md5" as one.
bool TreeMirror::WrittenForAnother(const std::string& checksumKey, const std::string& diskPath) const {
    const auto it = checksumWrittenFor_.find(checksumKey);
    return it != checksumWrittenFor_.end() && !SameFatName(it->second, diskPath);
}

// Whether `file`, whose checksum file matches its listed MD5, may stay as it
// is. Not when this walk already kept another file on the same checksum file:
// an update cut off between two same-named files of the same new content
// leaves the checksum file written for one while the other holds old bytes,
// and nothing tells which. Both are then fetched, the one kept before again.
bool TreeMirror::KeepsCurrentFile(const std::string& checksumKey, const std::string& checksumPath,
                                  const KeptFile& file) {
    const auto [it, first] = checksumKept_.try_emplace(checksumKey, file);
    if (first) return true;
    const KeptFile earlier = std::move(it->second);
    checksumKept_.erase(it);
    --progressActive_;  // counted when it was kept; counted again when fetched
    FetchFile(earlier.serverDir, earlier.serverPath, earlier.diskPath, checksumPath, earlier.listedMd5);
    return false;
}

// One downloadable entry of the listing of `serverDir` at `depth`: 0 to go on
// with the next entry, else the failure kind that stops the walk.
int TreeMirror::SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir,
                          const FileNames* present) {
    // Listing replies are JSON, so names are UTF-8 whatever the PC's code page.
    const std::string& name = entry.filename;
    // A name that would leave its folder never becomes a path.
    if (!IsSafeName(name)) return Fail(kFailureData);
    DiskPort& disk = *disk_;

    if (entry.IsDirectory()) {
        if (depth + 1 >= kMaxLevels) return Fail(kFailureData);  // deeper than the walk's tables
        level_ = depth + 1;
        pathSegments_[depth + 1] = "/" + name;
        const std::string childDir = serverDir + pathSegments_[depth + 1];
        if (depth + 1 == 1 && DeviceLayout::IsCodeFolderSource(childDir))
            disk.CreateDirectory(driveText_ + std::string(DeviceLayout::kCodeFolderParent));
        disk.CreateDirectory(DiskFolder(depth + 1, childDir));
        if (SyncDirectory("/" + name) != kFailureNone) return failureKind_;
        return kFailureNone;
    }

    const std::string diskDir = DiskFolder(depth, serverDir);
    const std::string serverPath = serverDir + "/" + name;
    const std::string diskPath = diskDir + "/" + name;
    const std::string& listedMd5 = entry.md5;

    const std::string checksumDir = driveText_ + std::string(DeviceLayout::kChecksumFolder);
    // Once seen or made, it is taken to stay for the rest of the walk.
    if (!checksumDirSeen_) checksumDirSeen_ = disk.PathFileExists(checksumDir) || disk.CreateDirectory(checksumDir);
    const std::string checksumPath = driveText_ + DeviceLayout::ChecksumFileOf(name);

    // A regular file under this very name: a folder, a link or anything
    // else in its place is no current file, whatever its checksum file says.
    const auto dataThere = [&] { return present ? present->contains(name) : RegularFileThere(disk, diskPath); };
    const std::string checksumKey = FoldedName(checksumPath);
    if (!DeviceLayout::IsAlwaysFetched(name) && !WrittenForAnother(checksumKey, diskPath) && dataThere()) {
        // Opened straight away: a missing checksum file only means a download.
        std::unique_ptr<DiskFile> file = disk.Open(checksumPath, OpenMode::kExistingWrite);
        if (!file) {
            if (disk.PathFileExists(checksumPath)) return Fail(kFailureDisk);
            FetchFile(serverDir, serverPath, diskPath, checksumPath, listedMd5);
            return failureKind_;
        }
        std::array<char, 33> kept{};
        const bool read = file->Read(std::span<char>(kept.data(), 32)) >= 0;
        file->Close();
        // An empty checksum file (left by an interrupted rewrite) vouches for nothing.
        const std::string_view keptMd5(kept.data());
        if (read && !keptMd5.empty() && keptMd5 == listedMd5) {
            if (KeepsCurrentFile(checksumKey, checksumPath, {serverDir, serverPath, diskPath, listedMd5})) {
                ++progressActive_;
                return kFailureNone;
            }
            if (failureKind_ != kFailureNone) return failureKind_;
        }
    }
    FetchFile(serverDir, serverPath, diskPath, checksumPath, listedMd5);
    return failureKind_;
}

}  // namespace tavrix
