#include "device/file_store.h"

#include <optional>
#include <string>
#include <vector>

#include "device/temp_names.h"

namespace tavrix {
namespace {

// A name of its own for every store, so that no other job's temporary file
// is ever written over or renamed.
std::string TempPathBeside(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const std::string tag = NewJobTag();
    std::string temp = TempName(tag, 1);
    if (temp == name) temp = TempName(tag, 2);
    return std::string(folder) + "/" + temp;
}

}  // namespace

std::unique_ptr<DiskFile> OpenEmpty(DiskPort& disk, std::string_view path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    if (!file && disk.RemoveFile(path)) {
        file = disk.Open(path, OpenMode::kCreate);  // a leftover that no file opens over (a link, a FIFO)
    }
    return file;
}

void RemoveLeftoverTempFiles(DiskPort& disk, std::string_view folder) {
    const std::optional<std::vector<std::string>> names = disk.FileNames(folder);
    if (!names) return;
    for (const std::string& name : *names)
        if (IsTempName(name)) disk.RemoveFile(std::string(folder) + "/" + name);
}

StoreResult StoreWholeFile(DiskPort& disk, std::string_view path, std::span<const char> data) {
    const std::string temp = TempPathBeside(path);
    std::unique_ptr<DiskFile> file = OpenEmpty(disk, temp);
    if (!file) {
        disk.RemoveFile(temp);  // whatever a refused open may have made
        return StoreResult::kNotOpened;
    }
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
