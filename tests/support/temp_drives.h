#pragma once
// Emulated drives in a fresh temporary folder: "drives/" is the drive table,
// and each added drive's root is a folder beside it, linked as "x:".

#include <filesystem>
#include <string>

#include "platform/linux/emulated_drives.h"
#include "platform/linux/posix_disk.h"

namespace tavrix::test {

class TempDrives {
public:
    TempDrives();
    ~TempDrives();
    TempDrives(const TempDrives&) = delete;
    TempDrives& operator=(const TempDrives&) = delete;

    // Adds drive `letter` (such as 'E') and returns its root folder.
    std::filesystem::path Add(char letter);
    // Adds drive `letter` whose root is `root` (which must exist).
    void Link(char letter, const std::filesystem::path& root);

    const std::filesystem::path& Base() const { return base_; }
    const std::filesystem::path& TableFolder() const { return table_; }

private:
    static std::filesystem::path MakeBase();
    std::filesystem::path base_;
    std::filesystem::path table_;

public:
    EmulatedDrives table;
    PosixDisk disk;
};

// Whole content of a host file ("" when missing).
std::string ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path, std::string_view content);

}  // namespace tavrix::test
