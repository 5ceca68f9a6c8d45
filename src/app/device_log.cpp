// The device update log "Resource/snlog.bin": the serial tail and the local
// time of the last update, UTF-8 with its closing NUL. It is also where the
// device's serial is read back from (bytes 3 to 10).
#include <cstdio>

#include "app/tavrix_updata_app.h"
#include "device/file_store.h"

namespace tavrix {

int TavrixUpdataApp::WriteDeviceLog() {
    const LocalTime t = system.Now();
    char time[64];
    std::snprintf(time, sizeof time, "%d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    const std::string text = "SN:" + state.serialTail + "\r\n" + "Update Time:" + time;

    const std::string folder = driveText + "/Resource";
    if (!JobDisk().PathFileExists(folder)) JobDisk().CreateDirectory(folder);
    return WriteUtf8File(folder + "/snlog.bin", text);
}

// Replaced whole, never truncated in place: a kill or a pulled device in the
// middle leaves the old log, and with it the serial the disk is known by.
int TavrixUpdataApp::WriteUtf8File(std::string_view path, std::string_view text) {
    // The text is already UTF-8; its terminating NUL is part of the file.
    std::string bytes(text);
    bytes.push_back('\0');
    const StoreResult result = StoreWholeFile(JobDisk(), path, bytes);
    if (result == StoreResult::kNotOpened) ShowStatus("OPEN FILE FAILED" + std::string(path));
    return result == StoreResult::kStored ? 1 : 0;
}

}  // namespace tavrix
