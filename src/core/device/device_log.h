#pragma once
// The device update log (its place and format: DeviceLayout): written at
// every job with the serial tail and the local time, UTF-8 with its closing
// NUL; read back at every refresh of the DISK list, the serial tail after
// its key.

#include <optional>
#include <string>
#include <string_view>

#include "common/status_line.h"
#include "ports/disk_port.h"
#include "ports/system_port.h"

namespace tavrix {

// The serial tail in the log of `drive` ("E:"): up to 8 bytes from offset 3,
// ending at a zero byte, as they are (see device_serial.h). nullopt when the
// log is missing or cannot be read.
std::optional<std::string> ReadSerialTail(DiskPort& disk, std::string_view drive);

// Writes the log of `drive` with `serialTail` and `time`, creating the folder
// "Resource" when missing. 1 written, 0 not; a log that cannot be opened
// shows "OPEN FILE FAILED" and its path in the status line.
int WriteDeviceLog(DiskPort& disk, std::string_view drive, std::string_view serialTail, const LocalTime& time,
                   StatusLine& status);

// `text` (UTF-8) and its closing NUL as the whole new content of `path`.
int WriteUtf8File(DiskPort& disk, std::string_view path, std::string_view text, StatusLine& status);

}  // namespace tavrix
