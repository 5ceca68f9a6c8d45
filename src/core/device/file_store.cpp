#include "device/file_store.h"

#include <string>

namespace tavrix {
namespace {

// One temporary name per folder: files are stored one after the other, and a
// copy left over by a killed run is reused, never piled up.
constexpr std::string_view kTempName = "~tavrix-update.tmp";
constexpr std::string_view kOtherTempName = "~tavrix-update-2.tmp";  // for a file of the first name

std::string TempPathBeside(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return std::string(folder) + "/" + std::string(name == kTempName ? kOtherTempName : kTempName);
}

}  // namespace

std::unique_ptr<DiskFile> OpenEmpty(DiskPort& disk, std::string_view path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    if (!file && disk.RemoveFile(path)) {
        file = disk.Open(path, OpenMode::kCreate);  // a leftover that no file opens over (a link, a FIFO)
    }
    return file;
}

StoreResult StoreWholeFile(DiskPort& disk, std::string_view path, std::span<const char> data) {
    const std::string temp = TempPathBeside(path);
    std::unique_ptr<DiskFile> file = OpenEmpty(disk, temp);
    if (!file) return StoreResult::kNotOpened;
    if (!WriteDurablyAndClose(*file, data)) {
        disk.RemoveFile(temp);
        return StoreResult::kNotWritten;
    }
    if (!disk.RenameFile(temp, path)) {
        disk.RemoveFile(temp);
        return StoreResult::kNotOpened;
    }
    return disk.FlushVolume(path) ? StoreResult::kStored : StoreResult::kNotWritten;
}

}  // namespace tavrix
