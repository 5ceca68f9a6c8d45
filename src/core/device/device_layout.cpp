/*
 * Builds the device's texts and paths from DeviceLayout's constants: the log text, the disk folder
 * a server folder maps to, the check exemption and a file's checksum path.
 */
#include "device/device_layout.h"

#include <algorithm>
#include <cstdio>

namespace tavrix {

std::string DeviceLayout::LogText(std::string_view serialTail, const LocalTime& time) {
    char stamp[64];
    // The LF inside the stamp ends the log, while the serial line before it ends with CR LF.
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d\n", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return std::string(kLogSerialKey) + std::string(serialTail) + "\r\n" + "Update Time:" + stamp;
}

bool DeviceLayout::IsCodeFolderSource(std::string_view serverDir) {
    return std::find(kCodeFolderSources.begin(), kCodeFolderSources.end(), serverDir) != kCodeFolderSources.end();
}

std::string DeviceLayout::DiskFolderOf(std::string_view serverDir) {
    // For example, "/g_disp" gives "/Function/code", and "/Resource" stays "/Resource".
    return std::string(IsCodeFolderSource(serverDir) ? kCodeFolder : serverDir);
}

bool DeviceLayout::IsExemptFromCheck(std::string_view serverPath) {
    return std::find(kExemptFromCheck.begin(), kExemptFromCheck.end(), serverPath) != kExemptFromCheck.end();
}

std::string DeviceLayout::ChecksumFileOf(std::string_view name) {
    // For example, "a.p1" gives "/md5/a.p1.md5".
    return std::string(kChecksumFolder) + "/" + std::string(name) + std::string(kChecksumSuffix);
}

}  // namespace tavrix
