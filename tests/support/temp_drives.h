#pragma once
// Emulated drives in a fresh temporary folder: "drives/" is the drive table,
// and each added drive's root is a folder beside it, linked as "x:".

#include <filesystem>
#include <map>
#include <string>

#include "emulated_drives.h"
#include "posix_disk.h"

namespace tavrix::test {

// A fresh temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TempDrives {
public:
    TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    // Adds drive `letter` (such as 'E') and returns its root folder.
    std::filesystem::path Add(char letter);
    // Adds drive `letter` whose root is `root` (which must exist).
    void Link(char letter, const std::filesystem::path& root);

    const std::filesystem::path& Base() const { return base_.path(); }
    const std::filesystem::path& TableFolder() const { return table_; }

private:
    TempFolder base_;
    std::filesystem::path table_;

public:
    EmulatedDrives table;
    PosixDisk disk;
};

// Whole content of a host file ("" when missing).
// Every file below `root` (relative path -> content), symbolic links not followed.
std::map<std::string, std::string> HostTree(const std::filesystem::path& root);

std::string ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tavrix::test
