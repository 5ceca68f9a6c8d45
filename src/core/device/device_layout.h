#pragma once
// The device's own layout, in one place: where its files go on its disk,
// which of them the update treats apart, its update log, serial and label.
// The generic parts (the tree walk, the fetcher, the update log, the disk
// list) ask this table instead of knowing the device. Texts are the
// device's: byte for byte what its firmware and its own PC software expect.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ports/system_port.h"

namespace tavrix {

struct DeviceLayout {
    // The disk: a removable volume smaller than this (decimal, not 16 GiB),
    // labelled so by every job.
    static constexpr std::uint64_t kDiskSizeLimit = 16'000'000'000ULL;
    static constexpr std::string_view kVolumeLabel = "Dravolin   ";  // three blanks belong to it

    // The serial the user sees: the model prefix, then the tail the update
    // log holds.
    static constexpr std::string_view kSerialPrefix = "KQM524";
    static constexpr std::size_t kSerialTailLength = 8;

    // The device update log: "SN:", the tail, CR LF, "Update Time:" and the
    // local time, as LogText spells it. The tail is read back at its key's end.
    static constexpr std::string_view kLogFolder = "/Resource";
    static constexpr std::string_view kLogName = "/snlog.bin";
    static constexpr std::string_view kLogSerialKey = "SN:";
    static constexpr std::int64_t kLogTailOffset = static_cast<std::int64_t>(kLogSerialKey.size());
    static std::string LogText(std::string_view serialTail, const LocalTime& time);

    // The tree. The server's folders "g_code" and "g_disp" share one folder on
    // the disk; their subfolders keep the server's paths.
    static constexpr std::string_view kCodeFolderParent = "/Function";
    static constexpr std::string_view kCodeFolder = "/Function/code";
    static constexpr std::array<std::string_view, 2> kCodeFolderSources = {"/g_code", "/g_disp"};
    static bool IsCodeFolderSource(std::string_view serverDir);
    // Where the files listed in `serverDir` go, below the drive.
    static std::string DiskFolderOf(std::string_view serverDir);

    // The folder whose files are downloaded by form (POST), the others by
    // address (GET); it is also the folder the link check lists.
    static constexpr std::string_view kFormFolder = "/g_code";
    static bool IsFetchedByForm(std::string_view serverDir) { return serverDir == kFormFolder; }
    static constexpr std::string_view kLinkCheckFolder = "/g_code";

    // Downloaded at every update, whatever its checksum file says.
    static constexpr std::string_view kAlwaysFetched = "V_HARDWORE.p1";
    static bool IsAlwaysFetched(std::string_view name) { return name == kAlwaysFetched; }

    // Stored as received, without the MD5 check; their checksum files take
    // the listed text all the same.
    static constexpr std::array<std::string_view, 2> kExemptFromCheck = {"/g_code/AI_IM_HYUNDAI_R_DIAMANTE_02.p1",
                                                                         "/Resource/logomsg.drc"};
    static bool IsExemptFromCheck(std::string_view serverPath);

    // One checksum file per file name, in one flat folder: the listed MD5,
    // no line end.
    static constexpr std::string_view kChecksumFolder = "/md5";
    static constexpr std::string_view kChecksumSuffix = ".md5";
    static std::string ChecksumFileOf(std::string_view name);
};

}  // namespace tavrix
