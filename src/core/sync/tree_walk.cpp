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
#include "sync/tree_walk.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/failure_kind.h"
#include "device/device_layout.h"
#include "ports/device_path.h"
#include "ports/fat_names.h"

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

int TreeWalk::SyncDirectory(std::string_view name) {
    const int depth = level_;
    WalkDirectory(name);
    owner_.FolderDone(depth);
    return Failed();
}

int TreeWalk::WalkDirectory(std::string_view name) {
    if (Failed() != kFailureNone) return Failed();
    if (disk_ == nullptr) return Fail(kFailureDisk);
    const int depth = level_;
    if (depth == 0) {  // a new walk
        ledger_.Begin();
        batch_.Reset();
    }
    pathSegments_[depth] = name;
    std::string serverDir;
    for (int i = 0; i <= depth; ++i) serverDir += pathSegments_[i];

    ListingReply reply;
    if (const int kind = listings_.ReadForWalk(serverDir, reply); kind != kFailureNone) return Fail(kind);

    progress_.Listed(depth, static_cast<int>(reply.list.size()));
    const std::vector<bool> clashes = ClashingEntries(reply.list);
    std::vector<std::string> folders;  // the walk will go into them
    for (std::size_t i = 0; i < reply.list.size() && depth + 1 < kMaxLevels; ++i) {
        const ListingEntry& entry = reply.list[i];
        if (entry.IsDownloadable() && entry.IsDirectory() && !clashes[i] && IsSafeName(entry.filename))
            folders.push_back(serverDir + "/" + entry.filename);
    }
    owner_.FoldersAhead(folders);
    // No temporary file may take the name of anything this folder lists.
    for (const ListingEntry& entry : reply.list) {
        if (!entry.IsDownloadable() || !IsSafeName(entry.filename)) continue;
        const std::string folder = entry.IsDirectory() ? drive_ + serverDir : DiskFolder(depth, serverDir);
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
        if (Failed() != kFailureNone) return Failed();
        progress_.AtEntry(depth, static_cast<int>(i));
        if (!reply.list[i].IsDownloadable()) continue;
        // The disk holds it and an earlier entry as one: nothing is written for it.
        if (clashes[i]) return Fail(kFailureData);
        if (SyncEntry(reply.list[i], depth, serverDir, present ? &*present : nullptr) != kFailureNone)
            return Failed();
    }
    if (level_ > 0) --level_;
    return Failed();
}

// Where the files listed in `serverDir` at `depth` go on the disk: the
// device's layout places the folders of the root.
std::string TreeWalk::DiskFolder(int depth, const std::string& serverDir) const {
    return drive_ + (depth == 1 ? DeviceLayout::DiskFolderOf(serverDir) : serverDir);
}

// One downloadable entry of the listing of `serverDir` at `depth`: 0 to go on
// with the next entry, else the failure kind that stops the walk.
int TreeWalk::SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir,
                        const FileNames* present) {
    // Listing replies are JSON, so names are UTF-8 whatever the PC's code page.
    // A name that would leave its folder never becomes a path.
    if (!IsSafeName(entry.filename)) return Fail(kFailureData);
    return entry.IsDirectory() ? SyncFolder(entry.filename, depth, serverDir)
                               : SyncFile(entry, depth, serverDir, present);
}

int TreeWalk::SyncFolder(const std::string& name, int depth, const std::string& serverDir) {
    if (depth + 1 >= kMaxLevels) return Fail(kFailureData);  // deeper than the walk's tables
    level_ = depth + 1;
    pathSegments_[depth + 1] = "/" + name;
    const std::string childDir = serverDir + pathSegments_[depth + 1];
    if (depth + 1 == 1 && DeviceLayout::IsCodeFolderSource(childDir))
        disk_->CreateDirectory(drive_ + std::string(DeviceLayout::kCodeFolderParent));
    disk_->CreateDirectory(DiskFolder(depth + 1, childDir));
    return SyncDirectory("/" + name);
}

int TreeWalk::SyncFile(const ListingEntry& entry, int depth, const std::string& serverDir,
                       const FileNames* present) {
    DiskPort& disk = *disk_;
    const std::string& name = entry.filename;
    const std::string serverPath = serverDir + "/" + name;
    const std::string diskPath = DiskFolder(depth, serverDir) + "/" + name;
    const std::string& listedMd5 = entry.md5;

    ledger_.EnsureFolder(disk);
    const std::string checksumPath = ledger_.PathFor(name);

    // A regular file under this very name: a folder, a link or anything
    // else in its place is no current file, whatever its checksum file says.
    const auto dataThere = [&] { return present ? present->contains(name) : RegularFileThere(disk, diskPath); };
    const std::string checksumKey = ChecksumLedger::KeyOf(checksumPath);
    // What the checksum file says, and was written for, as after every file
    // queued before this one.
    owner_.SettleChecksum(checksumKey);
    if (Failed() != kFailureNone) return Failed();
    if (!DeviceLayout::IsAlwaysFetched(name) && !ledger_.WrittenForAnother(checksumKey, diskPath) && dataThere()) {
        switch (ChecksumLedger::Read(disk, checksumPath, listedMd5)) {
            case ChecksumLedger::Says::kUnreadable:
                return Fail(kFailureDisk);
            case ChecksumLedger::Says::kListedMd5:
                if (KeepsCurrentFile(checksumKey, checksumPath, {serverDir, serverPath, diskPath, listedMd5})) {
                    progress_.CountFile();
                    return kFailureNone;
                }
                if (Failed() != kFailureNone) return Failed();
                break;
            case ChecksumLedger::Says::kNothing:
                break;
        }
    }
    owner_.QueueFetch(serverDir, serverPath, diskPath, checksumPath, listedMd5);
    return Failed();
}

// Whether `file`, whose checksum file matches its listed MD5, may stay as it
// is: not when this walk already kept another file on the same checksum
// file (see ChecksumLedger::Keep). Both are then fetched, the one kept
// before again, here.
bool TreeWalk::KeepsCurrentFile(const std::string& checksumKey, const std::string& checksumPath,
                                const KeptFile& file) {
    const std::optional<KeptFile> earlier = ledger_.Keep(checksumKey, file);
    if (!earlier) return true;
    progress_.UncountFile();  // counted when it was kept; counted again when fetched
    owner_.QueueFetch(earlier->serverDir, earlier->serverPath, earlier->diskPath, checksumPath, earlier->listedMd5);
    return false;
}

}  // namespace tavrix
