#include "sync/tree_mirror.h"

namespace tavrix {

TreeMirror::TreeMirror(ServerRequests& requests, WindowPort& window, StatusLine& status, std::uint64_t batchBytes)
    : window_(window),
      status_(status),
      listings_(requests),
      batch_(batchBytes),
      fetcher_(requests, batch_),
      walk_(*this, listings_, ledger_, batch_, progress_) {}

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

// What was fetched takes its place once a folder of the root is done (two
// of them share one folder on the disk, so no batch spans both), and before
// a failure ends the walk: those files were checked.
void TreeMirror::FolderDone(int depth) {
    if (depth <= 1 || failureKind_ != kFailureNone) CommitStores();
    if (depth == 0) fetcher_.EndWalk();
}

}  // namespace tavrix
