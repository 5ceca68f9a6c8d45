// The device update log "Resource/snlog.bin": the serial tail and the local
// time of the last update, UTF-8 with its closing NUL. It is also where the
// device's serial is read back from (bytes 3 to 10).
#include <cstdio>

#include "app/tavrix_updata_app.h"

namespace tavrix {

int TavrixUpdataApp::WriteDeviceLog() {
    const LocalTime t = system.Now();
    char time[64];
    std::snprintf(time, sizeof time, "%d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    const std::string text = "SN:" + state.serialTail + "\r\n" + "Update Time:" + time;

    const std::string folder = driveText + "/Resource";
    if (!disk.PathFileExists(folder)) disk.CreateDirectory(folder);
    return WriteUtf8File(folder + "/snlog.bin", text);
}

int TavrixUpdataApp::WriteUtf8File(std::string_view path, std::string_view text) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    if (!file) {
        ShowStatus("OPEN FILE FAILED" + std::string(path));
        return 0;
    }
    // The text is already UTF-8; its terminating NUL is part of the file.
    std::string bytes(text);
    bytes.push_back('\0');
    return WriteDurablyAndClose(*file, bytes) ? 1 : 0;
}

}  // namespace tavrix
