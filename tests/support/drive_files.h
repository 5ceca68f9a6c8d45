#pragma once
// One drive of MemoryDrives as a test arranges and inspects it: entries by
// their path below the drive's root ("md5/a.bin.md5"), changed in place so
// that the drive stays the same volume.

#include <map>
#include <string>

#include "support/memory_drives.h"

namespace tavrix::test {

// What Read() gives for a path that is no file.
inline const std::string kMissing = "<missing>";

class DriveFiles {
public:
    DriveFiles(MemoryDrives& drives, char letter) : drives_(drives), letter_(letter) {}

    // A file with `content`, and the folders above it.
    void Put(const std::string& path, std::string content) {
        Change([&](MemoryVolume& v) { v.File(path, std::move(content)); });
    }
    void Folder(const std::string& path) {
        Change([&](MemoryVolume& v) { v.Folder(path); });
    }
    void Fifo(const std::string& path) {
        Change([&](MemoryVolume& v) { v.Fifo(path); });
    }
    // The entry and everything below it.
    void Remove(const std::string& path) {
        Change([&](MemoryVolume& v) {
            std::erase_if(v.entries, [&](const auto& e) { return e.first == path || e.first.starts_with(path + "/"); });
        });
    }

    std::string Read(const std::string& path) const {
        const std::map<std::string, std::string> files = Files();
        const auto it = files.find(path);
        return it == files.end() ? kMissing : it->second;
    }
    bool Exists(const std::string& path) const { return Entries().contains(path); }
    std::map<std::string, std::string> Files() const {
        const auto volume = drives_.Volume(letter_);
        return volume ? volume->Files() : std::map<std::string, std::string>{};
    }

private:
    template <typename F>
    void Change(F change) {
        if (!drives_.Edit(letter_, change)) throw std::logic_error(std::string("no drive ") + letter_);
    }
    std::map<std::string, MemoryEntry> Entries() const {
        const auto volume = drives_.Volume(letter_);
        return volume ? volume->entries : std::map<std::string, MemoryEntry>{};
    }

    MemoryDrives& drives_;
    char letter_;
};

}  // namespace tavrix::test
