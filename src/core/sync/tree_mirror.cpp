#include "sync/tree_mirror.h"

namespace tavrix {

TreeMirror::TreeMirror(ServerRequests& requests, WindowPort& window, StatusLine& status, std::uint64_t batchBytes)
    : window_(window),
      status_(status),
      listings_(requests),
      batch_(batchBytes),
      pool_(requests),
      ahead_(pool_, listings_, *this),
      walk_(*this, listings_, ledger_, batch_, progress_) {
    listings_.From(&ahead_);
}

TreeMirror::~TreeMirror() { EndRun(); }

void TreeMirror::Target(DiskPort& disk, std::string drive, std::string serial) {
    disk_ = &disk;
    requestSerial_ = serial;
    listings_.Target(std::move(serial));
    ledger_.Target(drive);
    batch_.Target(disk_, drive);
    walk_.Target(disk_, std::move(drive));
}

void TreeMirror::Release() {
    disk_ = nullptr;
    batch_.Target(nullptr, {});
    walk_.Target(nullptr, {});
}

void TreeMirror::Reset() {
    progress_.Reset();
    walk_.Reset();
    failureKind_ = kFailureNone;
}

int TreeMirror::SyncDirectory(std::string_view name) {
    if (walk_.Level() == 0 && !pool_.Running()) BeginRun();
    return walk_.SyncDirectory(name);
}

// The connections of a walk, and a download buffer for each that is used.
void TreeMirror::BeginRun() {
    pool_.Begin();
    while (fetchers_.size() < static_cast<std::size_t>(pool_.MaxConnections()))
        fetchers_.push_back(
            std::make_unique<FileFetcher>(pool_.Requests(static_cast<int>(fetchers_.size())), batch_));
    ahead_.Begin(pool_.MaxConnections() > 1);
}

void TreeMirror::EndRun() {
    pool_.Abandon();  // nothing is left to do by now but what a failure left
    pool_.End();
    ahead_.End();
    fetches_.clear();
    fetchKeys_.clear();
    for (const std::unique_ptr<FileFetcher>& fetcher : fetchers_) fetcher->EndWalk();
}

// What was fetched takes its place once a folder of the root is done (two
// of them share one folder on the disk, so no batch spans both), and before
// a failure ends the walk: those files were checked.
void TreeMirror::FolderDone(int depth) {
    if (depth <= 1 || failureKind_ != kFailureNone) {
        HandleAll();
        CommitStores();
    }
    if (depth == 0) EndRun();
}

int TreeMirror::Fail(int kind) {
    HandleAll();  // a file queued before fails first
    return FailNow(kind);
}

// Nothing more starts; the downloads under way end, and nothing of theirs
// reaches the disk.
int TreeMirror::FailNow(int kind) {
    if (failureKind_ == kFailureNone) failureKind_ = kind;
    pool_.Abandon();
    fetches_.clear();
    fetchKeys_.clear();
    return failureKind_;
}

// Files are handled while the walk waits for a listing.
void TreeMirror::Await(const ConnectionPool::Ticket& ticket) {
    while (!pool_.Done(ticket)) {
        if (fetches_.empty() || failureKind_ != kFailureNone) {
            pool_.WaitFor(ticket);
            return;
        }
        const std::uint64_t seen = pool_.Finished();
        HandleReady();
        if (!pool_.Done(ticket)) pool_.WaitPast(seen);
    }
}

}  // namespace tavrix
