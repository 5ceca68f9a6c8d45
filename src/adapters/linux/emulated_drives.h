#pragma once
// Emulated drives for development, demos and tests: a folder is the drive
// table. Each entry named like "e:" (a letter and a colon; a folder or a
// symbolic link to one) is the drive E:, whose root is the entry's target.
// Optional side files beside it: "e:.label" (the volume label, one line),
// "e:.size" (total bytes, decimal; default: the size of the file system
// holding the root) and "e:.type" ("removable" by default, or "fixed",
// "remote", "cdrom", "ramdisk").
//
// Opening a volume gives a handle whose eject "unplugs" the drive: a link
// entry is removed, a folder entry is renamed to "e:.ejected" (data is never
// deleted); the side files stay. The watch follows the folder with inotify
// and reports the letters that appear and disappear, and as both a letter
// whose entry now leads to another folder.

#include <filesystem>

#include "ports/drive_table.h"

namespace tavrix {

class EmulatedDrives final : public DriveTable {
public:
    explicit EmulatedDrives(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::vector<char> Letters() override;
    std::optional<std::filesystem::path> RootFolder(char letter) override;
    DriveType Type(char letter) override;
    std::optional<std::string> Label(char letter) override;
    bool SetLabel(char letter, std::string_view label) override;
    std::optional<std::uint64_t> TotalBytes(char letter) override;
    // nullptr with ENOENT when there is no such drive.
    std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) override;
    // nullptr (and a line on standard error) when the folder cannot be watched.
    // The watch does not use the table: either may go first.
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)> notify) override;

private:
    // The entry of `letter` ("e:" or "E:"), if there is one.
    std::optional<std::filesystem::path> Entry(char letter) const;
    std::optional<std::string> SideFile(char letter, const char* suffix) const;

    std::filesystem::path folder_;
};

}  // namespace tavrix
