// One file that is not current: downloaded whole into memory, checked against
// the listed MD5, written, then its checksum file.
//
// Design notes. Nothing is streamed to the disk, so a failed or refused
// download never leaves a partial file. Before the data file is rewritten, an
// existing checksum file is emptied: if the device is pulled out (or the disk
// fills) half-way through the data, no checksum file is left that the next
// update could take as proof that the half-written file is current.
#include <cstring>

#include "app/tavrix_updata_app.h"
#include "sync/md5.h"

namespace tavrix {
namespace {

constexpr std::size_t kDownloadBufferSize = 16 * 1024 * 1024;

// Stored as received, their checksum files all the same.
bool IsExempt(std::string_view serverPath) {
    return serverPath == "/g_code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1" ||
           serverPath == "/Resource/logomsg.drc";
}

}  // namespace

void TavrixUpdataApp::FetchFile(std::string_view serverDir, std::string_view serverPath,
                                std::string_view diskPath, std::string_view checksumPath,
                                std::string_view listedMd5) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadBufferSize);
    const std::span<char> area(buffer.get(), kDownloadBufferSize);
    const bool byPost = serverDir == "/g_code";

    std::int64_t size = 0;
    int result = kHttpFailed;
    for (int attempt = 0; attempt < 3 && result != kHttpOk; ++attempt) {
        result = byPost ? DownloadByPost(endpoints.urlDownloadPost, g_allFileRoot, serverPath,
                                         state.requestSerial, size, area)
                        : DownloadByGet(endpoints.urlDownloadGet, g_allFileRoot, serverPath,
                                        state.requestSerial, size, area);
    }
    if (result != kHttpOk) {
        state.failureKind = kFailureNetwork;
        return;
    }

    if (size > static_cast<std::int64_t>(kDownloadBufferSize)) {
        state.failureKind = kFailureData;  // larger than a file may be
    } else if (size > 0) {
        const int kind = StoreVerified(serverPath, diskPath, checksumPath, listedMd5,
                                       area.first(static_cast<std::size_t>(size)));
        if (kind != kFailureNone) state.failureKind = kind;
    }
    ++state.progressActive;
}

int TavrixUpdataApp::StoreVerified(std::string_view serverPath, std::string_view diskPath,
                                   std::string_view checksumPath, std::string_view listedMd5,
                                   std::span<const char> data) {
    if (!IsExempt(serverPath)) {
        std::array<unsigned char, kMd5Size> digest{};
        if (ComputeMd5(data.data(), static_cast<std::uint32_t>(data.size()), digest) != 1) {
            window.ShowMessageBox(MessageBoxKind::kWindow, "XXXX2 " + std::string(checksumPath));
            return kFailureData;
        }
        std::array<char, 33> work{};
        std::memcpy(work.data(), listedMd5.data(), std::min<std::size_t>(listedMd5.size(), 32));
        HexToBytes(work);
        // A listed digest shorter than 32 digits never matches.
        if (listedMd5.size() < 32 || std::memcmp(work.data(), digest.data(), kMd5Size) != 0)
            return kFailureData;
    }

    if (disk.PathFileExists(checksumPath) && WriteDiskFile(checksumPath, {}) == 0) return kFailureDisk;
    if (WriteDiskFile(diskPath, data) == 0) return kFailureDisk;
    if (WriteDiskFile(checksumPath, listedMd5) == 0) return kFailureDisk;
    return kFailureNone;
}

int TavrixUpdataApp::WriteDiskFile(std::string_view path, std::span<const char> data) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    if (!file) {
        ShowStatus("OPEN FILE FAILED ");
        return 0;
    }
    return WriteDurablyAndClose(*file, data) ? 1 : 0;
}

}  // namespace tavrix
