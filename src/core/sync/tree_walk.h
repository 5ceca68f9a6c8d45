#pragma once
// The depth-first walk of the server's tree: one listing per folder (the
// listing reader retries), the recursion into folders down to kMaxLevels,
// and for each listed file whether the disk's copy stays or it is fetched.
// Where things go on the disk is the device's layout (DeviceLayout); what a
// checksum file vouches for is the ledger's; fetching and storing a file are
// the mirror's, which the walk is for.
//
// Design notes. The walk's state lives here rather than in the recursion:
// the path segment of each depth and the depth itself, which stays where a
// failure stopped the walk. The first failure (the mirror's failure kind)
// stops every level of the walk.

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/relaxed_int.h"
#include "device/store_batch.h"
#include "ports/disk_port.h"
#include "sync/checksum_ledger.h"
#include "sync/listing_reader.h"
#include "sync/progress_record.h"

namespace tavrix {

// What the walk leaves to the mirror it walks for.
class WalkOwner {
public:
    // Downloads, verifies and stores one file with its checksum file, in
    // the order asked, maybe while the walk goes on; a failure shows in
    // FailureKind() once the files asked for before have been handled.
    virtual void QueueFetch(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                            std::string_view checksumPath, std::string_view listedMd5) = 0;
    // Returns once no file queued for the checksum file `checksumKey` (its
    // ChecksumLedger key) is still to be handled.
    virtual void SettleChecksum(const std::string& checksumKey) = 0;
    // The walk will come to these folders (server paths, in its order).
    virtual void FoldersAhead(const std::vector<std::string>& serverDirs) = 0;
    // The walk of a folder at `depth` has ended, done or stopped.
    virtual void FolderDone(int depth) = 0;
    // The run's failure kind, and its first failure: the files queued
    // before it are handled first, so that theirs comes first.
    virtual int FailureKind() const = 0;
    virtual int Fail(int kind) = 0;

protected:
    ~WalkOwner() = default;
};

class TreeWalk {
public:
    TreeWalk(WalkOwner& owner, ListingReader& listings, ChecksumLedger& ledger, StoreBatch& batch,
             ProgressRecord& progress)
        : owner_(owner), listings_(listings), ledger_(ledger), batch_(batch), progress_(progress) {}

    // The disk (none: every walk fails as the disk refusing) and its drive ("E:").
    void Target(DiskPort* disk, std::string drive) {
        disk_ = disk;
        drive_ = std::move(drive);
    }
    // A job's fresh start: back at the root.
    void Reset() { level_ = 0; }

    // Mirrors the server folder `name` ("" for the root, else "/" and its
    // name) at the current depth onto the disk. 0, or the failure kind.
    int SyncDirectory(std::string_view name);
    int Level() const { return level_; }

private:
    // The names a disk folder held when the walk came to it.
    using FileNames = std::unordered_set<std::string>;
    int WalkDirectory(std::string_view name);
    int SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir, const FileNames* present);
    int SyncFolder(const std::string& name, int depth, const std::string& serverDir);
    int SyncFile(const ListingEntry& entry, int depth, const std::string& serverDir, const FileNames* present);
    std::string DiskFolder(int depth, const std::string& serverDir) const;
    bool KeepsCurrentFile(const std::string& checksumKey, const std::string& checksumPath, const KeptFile& file);
    int Failed() const { return owner_.FailureKind(); }
    int Fail(int kind) { return owner_.Fail(kind); }

    WalkOwner& owner_;
    ListingReader& listings_;
    ChecksumLedger& ledger_;
    StoreBatch& batch_;
    ProgressRecord& progress_;
    DiskPort* disk_ = nullptr;
    std::string drive_;
    std::array<std::string, kMaxLevels> pathSegments_;
    RelaxedInt level_;  // read from any thread
};

}  // namespace tavrix
