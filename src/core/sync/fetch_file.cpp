// One file that is not current: downloaded whole into memory, checked against
// the listed MD5, written, then its checksum file. The walk queues the file
// and goes on; its download runs on a connection of the pool, and the file
// is handled on the walk's thread once its download has ended.
//
// Design notes. Nothing is streamed to the disk, so a failed or refused
// download never leaves a partial file, and each file is stored whole under
// a temporary name before it takes its own (a full disk or a pulled device
// leaves the old copy, never a remnant). A large file is written under that
// name while its digest is still being finished (FileFetcher), and removed
// again if it fails its check. Files are stored in batches (see StoreBatch):
// the walk commits the batch at the end of every folder of the root and
// whenever it holds enough bytes; until then the files wait under their
// temporary names and their old checksum files stay emptied. A reply of no
// bytes is a file only when the listing says the file is empty; otherwise it
// is data that failed its check.
#include "device/device_layout.h"
#include "sync/tree_mirror.h"

namespace tavrix {

namespace {

// Files queued and not yet handled, at most: the walk waits beyond.
constexpr std::size_t kMostQueued = 256;

}  // namespace

void TreeMirror::FetchFile(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                           std::string_view checksumPath, std::string_view listedMd5) {
    const bool ownRun = !pool_.Running();
    if (ownRun) BeginRun();
    QueueFetch(serverDir, serverPath, diskPath, checksumPath, listedMd5);
    HandleAll();
    if (ownRun) EndRun();
}

void TreeMirror::QueueFetch(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                            std::string_view checksumPath, std::string_view listedMd5) {
    if (failureKind_ != kFailureNone) return;
    if (disk_ == nullptr) {
        Fail(kFailureDisk);
        return;
    }
    const bool checked = !DeviceLayout::IsExemptFromCheck(serverPath);
    Fetch fetch{nullptr, std::string(serverPath), std::string(diskPath), std::string(checksumPath),
                std::string(listedMd5), ChecksumLedger::KeyOf(checksumPath)};
    // Its bytes stay in its connection's buffer until it is handled.
    fetch.ticket = pool_.Submit(
        ConnectionPool::Lane::kDownload, true,
        [this, dir = std::string(serverDir), path = fetch.serverPath, checked](int connection, int attempts) {
            return fetchers_[static_cast<std::size_t>(connection)]->Download(dir, path, requestSerial_, checked,
                                                                           attempts);
        });
    fetchKeys_.insert(fetch.checksumKey);
    fetches_.push_back(std::move(fetch));
    HandleReady();
    while (fetches_.size() > kMostQueued && failureKind_ == kFailureNone) HandleNext();
}

void TreeMirror::SettleChecksum(const std::string& checksumKey) {
    while (failureKind_ == kFailureNone && fetchKeys_.contains(checksumKey)) HandleNext();
}

// The files whose downloads have ended, the earliest queued first.
void TreeMirror::HandleReady() {
    for (auto it = fetches_.begin(); failureKind_ == kFailureNone && it != fetches_.end();) {
        if (!pool_.Done(*it->ticket)) {
            ++it;
            continue;
        }
        Fetch fetch = std::move(*it);
        it = fetches_.erase(it);
        fetchKeys_.erase(fetchKeys_.find(fetch.checksumKey));
        Handle(fetch);
        // A failure empties the queue.
        if (failureKind_ != kFailureNone) return;
    }
}

// At least one more file handled, once its download has ended.
void TreeMirror::HandleNext() {
    if (fetches_.empty()) return;
    const std::size_t before = fetches_.size();
    while (failureKind_ == kFailureNone && fetches_.size() == before) {
        const std::uint64_t seen = pool_.Finished();
        HandleReady();
        if (fetches_.size() == before) pool_.WaitPast(seen);
    }
}

void TreeMirror::HandleAll() {
    while (failureKind_ == kFailureNone && !fetches_.empty()) HandleNext();
}

// A file whose download has ended: checked, stored, counted; its
// connection then takes the next request.
void TreeMirror::Handle(const Fetch& fetch) {
    if (!fetch.ticket->Ok()) {
        FailNow(kFailureNetwork);
        return;
    }
    const int kind = Verified(*fetchers_[static_cast<std::size_t>(fetch.ticket->Connection())], fetch);
    // Failed first, so that no further request starts on that connection.
    if (kind != kFailureNone) FailNow(kind);
    pool_.Release(*fetch.ticket);
    progress_.CountFile();
    // The batch's flushes take their time with the connection's buffer free.
    if (kind == kFailureNone && batch_.Due()) CommitStores();
}

int TreeMirror::Verified(FileFetcher& fetcher, const Fetch& fetch) {
    const FileFetcher::Verified file = fetcher.Verify(fetch.diskPath, fetch.listedMd5);
    if (file.check == FileFetcher::Check::kNoDigest)
        window_.ShowMessageBox(MessageBoxKind::kWindow, "XXXX2 " + fetch.checksumPath);
    return file.check == FileFetcher::Check::kPassed
               ? Store(file, fetch.diskPath, fetch.checksumPath, fetch.listedMd5)
               : kFailureData;
}

// The verified bytes join the store batch, their checksum file the listed
// MD5. An empty file is not written, nor its checksum file.
int TreeMirror::Store(const FileFetcher::Verified& file, std::string_view diskPath, std::string_view checksumPath,
                      std::string_view listedMd5) {
    if (file.bytes.empty()) return kFailureNone;
    if (file.staged) return KeepStaged(*file.staged, diskPath, checksumPath, listedMd5);
    if (WriteDiskFile(diskPath, file.bytes, checksumPath, listedMd5) == 0) return kFailureDisk;
    return Stored(diskPath, checksumPath);
}

// The file staged as `staged` says checks: it joins the batch.
int TreeMirror::KeepStaged(StoreResult staged, std::string_view diskPath, std::string_view checksumPath,
                           std::string_view listedMd5) {
    if (staged == StoreResult::kStored) staged = batch_.Keep(std::string(checksumPath), listedMd5);
    if (staged == StoreResult::kNotOpened) status_.Show("OPEN FILE FAILED ");
    if (staged != StoreResult::kStored) return kFailureDisk;
    return Stored(diskPath, checksumPath);
}

int TreeMirror::Stored(std::string_view diskPath, std::string_view checksumPath) {
    ledger_.Written(checksumPath, diskPath);
    return kFailureNone;
}

int TreeMirror::WriteDiskFile(std::string_view path, std::span<const char> data, std::string_view checksumPath,
                              std::string_view checksum) {
    const StoreResult result = batch_.Add(std::string(path), std::string(checksumPath), checksum, data);
    if (result == StoreResult::kNotOpened) status_.Show("OPEN FILE FAILED ");
    return result == StoreResult::kStored ? 1 : 0;
}

int TreeMirror::CommitStores() {
    const StoreResult result = batch_.Commit();
    if (result == StoreResult::kStored) return kFailureNone;
    if (result == StoreResult::kNotOpened) status_.Show("OPEN FILE FAILED ");
    FailNow(kFailureDisk);
    return kFailureDisk;
}

}  // namespace tavrix
