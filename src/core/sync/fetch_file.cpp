// One file that is not current: downloaded whole into memory, checked against
// the listed MD5, written, then its checksum file.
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

void TreeMirror::FetchFile(std::string_view serverDir, std::string_view serverPath, std::string_view diskPath,
                           std::string_view checksumPath, std::string_view listedMd5) {
    if (disk_ == nullptr) {
        Fail(kFailureDisk);
        return;
    }
    const bool checked = !DeviceLayout::IsExemptFromCheck(serverPath);
    if (!fetcher_.Download(serverDir, serverPath, requestSerial_, checked)) {
        Fail(kFailureNetwork);
        return;
    }
    const FileFetcher::Verified file = fetcher_.Verify(diskPath, listedMd5);
    if (file.check == FileFetcher::Check::kNoDigest)
        window_.ShowMessageBox(MessageBoxKind::kWindow, "XXXX2 " + std::string(checksumPath));
    const int kind = file.check == FileFetcher::Check::kPassed ? Store(file, diskPath, checksumPath, listedMd5)
                                                               : kFailureData;
    if (kind != kFailureNone) Fail(kind);
    progress_.CountFile();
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
    return batch_.Due() ? CommitStores() : kFailureNone;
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
    if (failureKind_ == kFailureNone) failureKind_ = kFailureDisk;
    return kFailureDisk;
}

}  // namespace tavrix
