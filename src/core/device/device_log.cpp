#include "device/device_log.h"

#include <array>

#include "device/device_layout.h"
#include "device/file_store.h"

namespace tavrix {

std::optional<std::string> ReadSerialTail(DiskPort& disk, std::string_view drive) {
    const std::string path =
        std::string(drive) + std::string(DeviceLayout::kLogFolder) + std::string(DeviceLayout::kLogName);
    if (!disk.PathFileExists(path)) return std::nullopt;
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return std::nullopt;
    std::array<char, DeviceLayout::kSerialTailLength> bytes{};
    const bool sought = file->Seek(DeviceLayout::kLogTailOffset);
    const std::int64_t n = sought ? file->Read(bytes) : -1;
    file->Close();
    if (n < 0) return std::nullopt;  // a log that cannot be read is no log
    std::string_view tail(bytes.data(), static_cast<std::size_t>(n));
    tail = tail.substr(0, tail.find('\0'));
    return std::string(tail);
}

int WriteDeviceLog(DiskPort& disk, std::string_view drive, std::string_view serialTail, const LocalTime& time,
                   StatusLine& status) {
    const std::string text = DeviceLayout::LogText(serialTail, time);
    const std::string folder = std::string(drive) + std::string(DeviceLayout::kLogFolder);
    if (!disk.PathFileExists(folder)) disk.CreateDirectory(folder);
    // What a job killed while it wrote the log left beside it.
    RemoveLeftoverTempFiles(disk, folder);
    return WriteUtf8File(disk, folder + std::string(DeviceLayout::kLogName), text, status);
}

// Replaced whole, never truncated in place: a kill or a pulled device in the
// middle leaves the old log, and with it the serial the disk is known by.
int WriteUtf8File(DiskPort& disk, std::string_view path, std::string_view text, StatusLine& status) {
    // The text is already UTF-8; its terminating NUL is part of the file.
    std::string bytes(text);
    bytes.push_back('\0');
    const StoreResult result = StoreWholeFile(disk, path, bytes);
    if (result == StoreResult::kNotOpened) status.Show("OPEN FILE FAILED" + std::string(path));
    return result == StoreResult::kStored ? 1 : 0;
}

}  // namespace tavrix
