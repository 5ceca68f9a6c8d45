#pragma once
// The tree mirror: the device's file tree on the update server, mirrored
// onto the device disk depth first, one listing at a time, every file
// MD5-checked before it is written. It owns the walk's state (depth, path
// segments, the count of unparsable replies, the progress counters) and the
// one JSON reader of the run; the update job points it at a disk and a
// serial and resets it before each job.
//
// Design notes. The walk's state lives here rather than in the recursion,
// because the progress timer reads the counters of depths 0 and 1 from the
// window's thread while the worker writes them (relaxed atomics: the timer
// tolerates counters seen out of step). The first failure stops every level
// of the walk.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/failure_kind.h"
#include "common/relaxed_int.h"
#include "common/status_line.h"
#include "device/store_batch.h"
#include "net/server_requests.h"
#include "ports/disk_port.h"
#include "ports/window_port.h"
#include "sync/hash_pipe.h"
#include "sync/listing_reply.h"

namespace tavrix {

inline constexpr int kMaxLevels = 10;  // the root and nine levels of folders below it

// The counters the progress timer turns into a percentage.
struct MirrorProgress {
    int active = 0;  // files handled so far
    int dirTotal = 0;
    int dirsDone = 0;
    int fileTotal = 0;
    int filesDone = 0;
};

class TreeMirror {
public:
    // `batchBytes`: how much data a store batch takes before it is
    // committed (StoreBatch::kDueBytes; a test's small tree splits too).
    TreeMirror(ServerRequests& requests, WindowPort& window, StatusLine& status,
               std::uint64_t batchBytes = StoreBatch::kDueBytes);

    // What the next walk mirrors onto: `disk` (the job's view of the device
    // disk, which must outlive the walk), the drive designator ("E:") and the
    // serial the server receives.
    void Target(DiskPort& disk, std::string drive, std::string serial);
    // No disk any more: every later walk fails as the disk refusing.
    void Release() {
        disk_ = nullptr;
        batch_.Target(nullptr, {});
    }
    // A job's fresh start: depth, failure kind and progress back to 0. The
    // count of unparsable replies is kept: it outlives a job.
    void Reset();

    // Whether the update server answers for the serial: 1 when the link is
    // not established, 0 when it is.
    int CheckServerLink();
    // Mirrors the server folder `name` ("" for the root, else "/" and its
    // name) at the current depth onto the disk. 0, or the failure kind.
    int SyncDirectory(std::string_view name);
    // Downloads, verifies and stores one file with its checksum file; the
    // outcome is in FailureKind() and the progress count.
    void FetchFile(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                   std::string_view checksumPath, std::string_view listedMd5);
    // `data` as the whole new content of the file at `path`, never seen
    // half-written, and `checksum` as its checksum file's content after it:
    // queued, to take their places when the store batch is committed. 1 when
    // queued, 0 for every failure to store.
    int WriteDiskFile(std::string_view path, std::span<const char> data, std::string_view checksumPath,
                      std::string_view checksum);
    // Every file fetched since the last commit takes its name, then its
    // checksum file is written, durable on the device. 0, or the failure
    // kind (also kept as FailureKind() when none was before).
    int CommitStores();

    // One listing of `dirPath`, read by the run's JSON reader; false without
    // a usable reply. For a look at the tree outside a job.
    bool ReadListing(std::string_view dirPath, ListingReply& reply);

    // Read from any thread.
    MirrorProgress Progress() const;
    int FailureKind() const { return failureKind_; }
    int Level() const { return level_; }
    int BadReplyCount() const { return badReplyCount_; }

private:
    // A file this walk left as it was because its checksum file matched.
    struct KeptFile {
        std::string serverDir, serverPath, diskPath, listedMd5;
    };

    int WalkDirectory(std::string_view name);
    // The names a disk folder held when the walk came to it.
    using FileNames = std::unordered_set<std::string>;
    int SyncEntry(const ListingEntry& entry, int depth, const std::string& serverDir, const FileNames* present);
    std::string DiskFolder(int depth, const std::string& serverDir) const;
    bool WrittenForAnother(const std::string& checksumKey, const std::string& diskPath) const;
    bool KeepsCurrentFile(const std::string& checksumKey, const std::string& checksumPath, const KeptFile& file);
    int CheckListedMd5(class Md5Digest& digest, std::string_view checksumPath, std::string_view listedMd5);
    int StoreWithChecksum(std::string_view diskPath, std::string_view checksumPath, std::string_view listedMd5,
                          std::span<const char> data);
    int KeepWithChecksum(StoreResult staged, std::string_view diskPath, std::string_view checksumPath,
                         std::string_view listedMd5);
    int Stored(std::string_view diskPath, std::string_view checksumPath);
    int Fail(int kind) { return failureKind_ = kind; }

    ServerRequests& requests_;
    WindowPort& window_;
    StatusLine& status_;
    ListingParser listingParser_;  // the one JSON reader of the run

    DiskPort* disk_ = nullptr;
    std::string driveText_;
    std::string requestSerial_;

    // The walk: the path segment of each depth; unparsable listing replies
    // since the last parsable one (which outlives a job); the file each
    // checksum file was written for during this walk, and the file each one
    // let this walk keep, by the checksum file's folded path (the "/md5"
    // folder is flat: one checksum file says nothing certain about two files
    // of the same name, in any letter case, in two folders).
    std::array<std::string, kMaxLevels> pathSegments_;
    int badReplyCount_ = 0;
    std::unordered_map<std::string, std::string> checksumWrittenFor_;
    std::unordered_map<std::string, KeptFile> checksumKept_;
    bool checksumDirSeen_ = false;  // the "/md5" folder, this walk
    StoreBatch batch_;
    HashPipe hashPipe_;  // its thread lives for one walk
    // The one download buffer, made at the first download and kept from then
    // on: one let go after each update stays with the allocator anyway, in
    // the arena of that job's thread, and a window that updates device after
    // device would grow by a buffer's touched bytes per arena.
    std::unique_ptr<char[]> downloadBuffer_;

    RelaxedInt level_;
    RelaxedInt progressActive_;
    std::array<RelaxedInt, kMaxLevels> levelTotal_{};
    std::array<RelaxedInt, kMaxLevels> levelDone_{};
    RelaxedInt failureKind_;
};

}  // namespace tavrix
