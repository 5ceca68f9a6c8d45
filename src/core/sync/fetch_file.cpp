// One file that is not current: downloaded whole into memory, checked against
// the listed MD5, written, then its checksum file.
//
// Design notes. Nothing is streamed to the disk, so a failed or refused
// download never leaves a partial file, and each file is stored whole under
// a temporary name before it takes its own (a full disk or a pulled device
// leaves the old copy, never a remnant). A large file is written under that
// name while its digest is still being finished on the pipe's thread, and
// removed again if it fails its check. Files are stored in batches (see
// StoreBatch): the walk commits the batch at the end of every folder of the
// root and whenever it holds enough bytes; until then the files wait under
// their temporary names and their old checksum files stay emptied. A reply
// of no bytes is a file only when the listing says the file is empty;
// otherwise it is data that failed its check.
#include <algorithm>
#include <cstring>
#include <optional>

#include "sync/tree_mirror.h"
#include "device/device_layout.h"
#include "device/file_store.h"
#include "ports/fat_names.h"
#include "ports/md5.h"
#include "sync/hex_to_bytes.h"

namespace tavrix {
namespace {

constexpr std::size_t kDownloadBufferSize = 16 * 1024 * 1024;
constexpr std::size_t kDigestDigits = 32;
// Hashed where they arrive: the bytes of a small file, the first of a large one.
constexpr std::int64_t kHashedInline = 256 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the first 32 characters of the listed MD5 are hex digits that
// spell `digest`. Anything else in them (":" would read as a digit) never
// matches, nor does a shorter text.
bool ListedDigestMatches(std::string_view listedMd5, std::span<const unsigned char, kMd5Size> digest) {
    if (listedMd5.size() < kDigestDigits) return false;
    const std::string_view digits = listedMd5.substr(0, kDigestDigits);
    if (!std::all_of(digits.begin(), digits.end(), IsHexDigit)) return false;
    std::array<char, kDigestDigits + 1> work{};
    std::memcpy(work.data(), digits.data(), kDigestDigits);
    HexToBytes(work);
    return std::memcmp(work.data(), digest.data(), kMd5Size) == 0;
}

}  // namespace

void TreeMirror::FetchFile(std::string_view serverDir, std::string_view serverPath,
                                std::string_view diskPath, std::string_view checksumPath,
                                std::string_view listedMd5) {
    if (disk_ == nullptr) {
        failureKind_ = kFailureDisk;
        return;
    }
    // One buffer for every file of every walk: a fresh one per file, or per
    // walk, would leave the allocator the room of the last ones as well,
    // resident.
    if (!downloadBuffer_) downloadBuffer_ = std::make_unique_for_overwrite<char[]>(kDownloadBufferSize);
    const std::span<char> area(downloadBuffer_.get(), kDownloadBufferSize);
    const bool byPost = DeviceLayout::IsFetchedByForm(serverDir);

    // The digest is taken as the bytes arrive, not in a second pass over the
    // buffer; an exempt file is not checked, so not hashed either. Past its
    // first bytes, a large file is hashed on the pipe's thread while the rest
    // arrives; a small one is not worth the hand-over.
    const bool checked = !DeviceLayout::IsExemptFromCheck(serverPath);
    Md5Digest digest;
    std::int64_t hashed = 0;
    bool piped = false;
    bool outOfPlace = false;  // a piece shown elsewhere than after the one before
    BodyObserver hash;
    if (checked) {
        hash = [&](std::span<const char> piece) {
            const auto at = static_cast<std::size_t>(hashed);
            hashed += static_cast<std::int64_t>(piece.size());
            // Bytes shown anywhere else void the digest; none of them is
            // read, nor left for the pipe to read once they may be gone.
            if (outOfPlace || at > area.size() || piece.size() > area.size() - at ||
                piece.data() != area.data() + at) {
                outOfPlace = true;
                return;
            }
            if (!piped && hashed > kHashedInline) piped = hashPipe_.Begin(digest, piece.data());
            if (!piped) {
                digest.Add(piece);
            } else if (!hashPipe_.Extend(piece)) {
                outOfPlace = true;
            }
        };
    }
    // However this call ends, the pipe's thread lets go of the buffer first.
    struct PipeGuard {
        HashPipe& pipe;
        ~PipeGuard() { pipe.Abandon(); }
    } guard{hashPipe_};

    std::int64_t size = 0;
    int result = kHttpFailed;
    for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt) {
        // A failed attempt may have shown some bytes: each starts afresh.
        if (checked) digest.Start();
        hashed = 0;
        outOfPlace = false;
        result = byPost ? requests_.DownloadByPost(requests_.Endpoints().urlDownloadPost, g_allFileRoot,
                                                   serverPath, requestSerial_, size, area, hash)
                        : requests_.DownloadByGet(requests_.Endpoints().urlDownloadGet, g_allFileRoot,
                                                  serverPath, requestSerial_, size, area, hash);
        if (piped && result != kHttpOk) {
            hashPipe_.Abandon();
            piped = false;
        }
    }
    if (result != kHttpOk) {
        failureKind_ = kFailureNetwork;
        return;
    }

    int kind = kFailureNone;
    if (size < 0 || size > static_cast<std::int64_t>(kDownloadBufferSize)) {
        kind = kFailureData;  // larger than a file may be
    } else {
        const std::span<const char> data = area.first(static_cast<std::size_t>(size));
        // While the pipe's thread ends the digest, the data goes under its
        // temporary name; it takes no part in the batch unless it checks. A
        // small file's digest is taken by now: it is written once it checks.
        const bool whole = hashed == size && !outOfPlace;
        std::optional<StoreResult> staged;
        if (piped && whole) staged = batch_.Stage(std::string(diskPath), data);
        if (piped) hashPipe_.Finish();
        // A digest of other bytes than those kept vouches for nothing.
        if (checked) kind = whole ? CheckListedMd5(digest, checksumPath, listedMd5) : kFailureData;
        // An empty file is not written, nor its checksum file.
        if (kind != kFailureNone || size == 0) {
            batch_.Discard();
        } else if (staged) {
            kind = KeepWithChecksum(*staged, diskPath, checksumPath, listedMd5);
        } else {
            kind = StoreWithChecksum(diskPath, checksumPath, listedMd5, data);
        }
    }
    if (kind != kFailureNone) failureKind_ = kind;
    ++progressActive_;
}

// `digest` has seen the download's bytes; it is finished here.
int TreeMirror::CheckListedMd5(Md5Digest& digest, std::string_view checksumPath, std::string_view listedMd5) {
    std::array<unsigned char, kMd5Size> value{};
    if (!digest.Finish(value)) {
        window_.ShowMessageBox(MessageBoxKind::kWindow, "XXXX2 " + std::string(checksumPath));
        return kFailureData;
    }
    return ListedDigestMatches(listedMd5, value) ? kFailureNone : kFailureData;
}

int TreeMirror::StoreWithChecksum(std::string_view diskPath, std::string_view checksumPath,
                                  std::string_view listedMd5, std::span<const char> data) {
    if (WriteDiskFile(diskPath, data, checksumPath, listedMd5) == 0) return kFailureDisk;
    return Stored(diskPath, checksumPath);
}

// The file staged as `staged` says checks: it joins the batch.
int TreeMirror::KeepWithChecksum(StoreResult staged, std::string_view diskPath, std::string_view checksumPath,
                                 std::string_view listedMd5) {
    if (staged == StoreResult::kStored) staged = batch_.Keep(std::string(checksumPath), listedMd5);
    if (staged == StoreResult::kNotOpened) status_.Show("OPEN FILE FAILED ");
    if (staged != StoreResult::kStored) return kFailureDisk;
    return Stored(diskPath, checksumPath);
}

int TreeMirror::Stored(std::string_view diskPath, std::string_view checksumPath) {
    checksumWrittenFor_[FoldedName(checksumPath)] = diskPath;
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
