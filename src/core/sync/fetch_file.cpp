// One file that is not current: downloaded whole into memory, checked against
// the listed MD5, written, then its checksum file.
//
// Design notes. Nothing is streamed to the disk, so a failed or refused
// download never leaves a partial file, and each file is stored whole under
// a temporary name before it takes its own (a full disk or a pulled device
// leaves the old copy, never a remnant). Before the data file is rewritten,
// an existing checksum file is emptied, so that it vouches for nothing until
// the new data is in place. A reply of no bytes is a file only when the
// listing says the file is empty; otherwise it is data that failed its check.
#include <algorithm>
#include <cstring>

#include "sync/tree_mirror.h"
#include "device/file_store.h"
#include "ports/md5.h"
#include "sync/hex_to_bytes.h"

namespace tavrix {
namespace {

constexpr std::size_t kDownloadBufferSize = 16 * 1024 * 1024;
constexpr std::size_t kDigestDigits = 32;

// Stored as received, their checksum files all the same.
bool IsExempt(std::string_view serverPath) {
    return serverPath == "/g_code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1" ||
           serverPath == "/Resource/logomsg.drc";
}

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
    const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadBufferSize);
    const std::span<char> area(buffer.get(), kDownloadBufferSize);
    const bool byPost = serverDir == "/g_code";

    std::int64_t size = 0;
    int result = kHttpFailed;
    for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt) {
        result = byPost ? requests_.DownloadByPost(requests_.Endpoints().urlDownloadPost, g_allFileRoot,
                                                   serverPath, requestSerial_, size, area)
                        : requests_.DownloadByGet(requests_.Endpoints().urlDownloadGet, g_allFileRoot,
                                                  serverPath, requestSerial_, size, area);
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
        if (!IsExempt(serverPath)) kind = CheckListedMd5(data, checksumPath, listedMd5);
        // An empty file is not written, nor its checksum file.
        if (kind == kFailureNone && size > 0) kind = StoreWithChecksum(diskPath, checksumPath, listedMd5, data);
    }
    if (kind != kFailureNone) failureKind_ = kind;
    ++progressActive_;
}

int TreeMirror::CheckListedMd5(std::span<const char> data, std::string_view checksumPath,
                                    std::string_view listedMd5) {
    std::array<unsigned char, kMd5Size> digest{};
    if (ComputeMd5(data.data(), static_cast<std::uint32_t>(data.size()), digest) != 1) {
        window_.ShowMessageBox(MessageBoxKind::kWindow, "XXXX2 " + std::string(checksumPath));
        return kFailureData;
    }
    return ListedDigestMatches(listedMd5, digest) ? kFailureNone : kFailureData;
}

int TreeMirror::StoreWithChecksum(std::string_view diskPath, std::string_view checksumPath,
                                       std::string_view listedMd5, std::span<const char> data) {
    if (disk_->PathFileExists(checksumPath) && !EmptyChecksumFile(checksumPath)) return kFailureDisk;
    if (WriteDiskFile(diskPath, data) == 0) return kFailureDisk;
    if (WriteDiskFile(checksumPath, listedMd5) == 0) return kFailureDisk;
    checksumWrittenFor_[std::string(checksumPath)] = diskPath;
    return kFailureNone;
}

// Emptied in place: a cut-off truncation leaves the old text or none, and
// either is safe while the data file has not been touched yet.
bool TreeMirror::EmptyChecksumFile(std::string_view checksumPath) {
    std::unique_ptr<DiskFile> file = disk_->Open(checksumPath, OpenMode::kCreate);
    if (!file) {
        status_.Show("OPEN FILE FAILED ");
        return false;
    }
    return WriteDurablyAndClose(*file, {});
}

int TreeMirror::WriteDiskFile(std::string_view path, std::span<const char> data) {
    const StoreResult result = StoreWholeFile(*disk_, path, data);
    if (result == StoreResult::kNotOpened) status_.Show("OPEN FILE FAILED ");
    return result == StoreResult::kStored ? 1 : 0;
}

}  // namespace tavrix
