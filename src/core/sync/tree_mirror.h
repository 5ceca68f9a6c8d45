#pragma once
// The tree mirror: the device's file tree on the update server, mirrored
// onto the device disk depth first, one listing at a time, every file
// MD5-checked before it is written. The update job points it at a disk and
// a serial and resets it before each job.
//
// It composes the parts that each own their data, and keeps the run's
// failure kind and what the user is told:
//   ConnectionPool  the walk's requests over a few connections at once
//   ListingAhead    listings asked for before the walk comes to their folders
//   ListingReader   the listing requests, their retries, the one JSON reader
//   TreeWalk        levels, recursion, what stays and what is fetched
//   FileFetcher     the download buffer, the digest as bytes arrive, staging
//   ChecksumLedger  the "/md5" folder and what each checksum file is for
//   StoreBatch      files and checksum files onto the disk, a few flushes a batch
//   ProgressRecord  the counters the progress timer reads
// The first failure stops every level of the walk. Files are handled
// (checked, stored, counted) as their downloads end, on the walk's thread;
// a failure of the walk's own waits until the files queued before it are
// handled, so that a failing file met first decides, as over one connection.

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/failure_kind.h"
#include "common/relaxed_int.h"
#include "common/status_line.h"
#include "device/store_batch.h"
#include "net/connection_pool.h"
#include "net/server_requests.h"
#include "ports/disk_port.h"
#include "ports/window_port.h"
#include "sync/checksum_ledger.h"
#include "sync/file_fetcher.h"
#include "sync/listing_ahead.h"
#include "sync/listing_reader.h"
#include "sync/listing_reply.h"
#include "sync/progress_record.h"
#include "sync/tree_walk.h"

namespace tavrix {

class TreeMirror final : private WalkOwner, private ListingAhead::Waiter {
public:
    // `batchBytes`: how much data a store batch takes before it is
    // committed (StoreBatch::kDueBytes; a test's small tree splits too).
    // `requests` is the first connection of the walk's pool.
    TreeMirror(ServerRequests& requests, WindowPort& window, StatusLine& status,
               std::uint64_t batchBytes = StoreBatch::kDueBytes);
    ~TreeMirror();

    // What the next walk mirrors onto: `disk` (the job's view of the device
    // disk, which must outlive the walk), the drive designator ("E:") and the
    // serial the server receives.
    void Target(DiskPort& disk, std::string drive, std::string serial);
    // No disk any more: every later walk fails as the disk refusing.
    void Release();
    // A job's fresh start: depth, failure kind and progress back to 0. The
    // count of unparsable replies is kept: it outlives a job.
    void Reset();
    // How many connections a walk may use (ConnectionPool); 1 sends every
    // request in the walk's own order, one at a time.
    void SetConnections(int count) { pool_.SetMaxConnections(count); }
    // Of the last walk: connections opened, and those the server would not keep.
    int ConnectionsOpened() const { return pool_.Opened(); }
    int ConnectionsDropped() const { return pool_.Dropped(); }

    // Whether the update server answers for the serial: 1 when the link is
    // not established, 0 when it is.
    int CheckServerLink();
    // Mirrors the server folder `name` ("" for the root, else "/" and its
    // name) at the current depth onto the disk. 0, or the failure kind.
    int SyncDirectory(std::string_view name);
    // Downloads, verifies and stores one file with its checksum file; the
    // outcome is in FailureKind() and the progress count on return.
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
    bool ReadListing(std::string_view dirPath, ListingReply& reply) { return listings_.ReadOnce(dirPath, reply); }

    // Read from any thread.
    MirrorProgress Progress() const { return progress_.Snapshot(); }
    int FailureKind() const override { return failureKind_; }
    int Level() const { return walk_.Level(); }
    int BadReplyCount() const { return listings_.BadReplyCount(); }

private:
    // A file queued for its download, handled in the order queued.
    struct Fetch {
        ConnectionPool::TicketPtr ticket;
        std::string serverPath, diskPath, checksumPath, listedMd5, checksumKey;
    };

    void QueueFetch(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                    std::string_view checksumPath, std::string_view listedMd5) override;
    void SettleChecksum(const std::string& checksumKey) override;
    void FoldersAhead(const std::vector<std::string>& serverDirs) override { ahead_.Planned(serverDirs); }
    void FolderDone(int depth) override;
    int Fail(int kind) override;
    void Await(const ConnectionPool::Ticket& ticket) override;

    void BeginRun();
    void EndRun();
    int FailNow(int kind);
    void HandleReady();
    void HandleNext();
    void HandleAll();
    void Handle(const Fetch& fetch);
    int Verified(FileFetcher& fetcher, const Fetch& fetch);
    int Store(const FileFetcher::Verified& file, std::string_view diskPath, std::string_view checksumPath,
              std::string_view listedMd5);
    int KeepStaged(StoreResult staged, std::string_view diskPath, std::string_view checksumPath,
                   std::string_view listedMd5);
    int Stored(std::string_view diskPath, std::string_view checksumPath);

    WindowPort& window_;
    StatusLine& status_;
    DiskPort* disk_ = nullptr;
    std::string requestSerial_;

    ListingReader listings_;
    ProgressRecord progress_;
    ChecksumLedger ledger_;
    StoreBatch batch_;
    ConnectionPool pool_;
    std::vector<std::unique_ptr<FileFetcher>> fetchers_;  // one per connection, kept between walks
    ListingAhead ahead_;
    std::list<Fetch> fetches_;                       // queued and not yet handled, in order
    std::unordered_multiset<std::string> fetchKeys_;  // their checksum keys
    TreeWalk walk_;
    RelaxedInt failureKind_;
};

}  // namespace tavrix
