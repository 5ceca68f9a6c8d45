/*
 * Maps drive letters to test folders in a std::map, so disk code can resolve roots without real
 * drive letters. Only letters, root folders and drive types get real answers; labels, sizes,
 * volume handles and watches report nothing or fail.
 */
#pragma once
// Drives that are folders of the test's own, so that the disk's checks run
// without Wine's drive letters (which its mount manager takes only at start).

#include <windows.h>

#include <filesystem>
#include <map>

#include "ports/drive_table.h"

namespace tavrix::test {

class FolderDrives final : public DriveTable {
public:
    void Map(char letter, std::filesystem::path root) { roots_[letter] = std::move(root); }

    // Letters come out in ascending order because std::map keeps its keys sorted.
    std::vector<char> Letters() override {
        std::vector<char> letters;
        for (const auto& [letter, root] : roots_) letters.push_back(letter);
        return letters;
    }
    std::optional<std::filesystem::path> RootFolder(char letter) override {
        // Lookups are in upper case, so after Map('E', ...) both 'e' and 'E' find the root.
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        const auto found = roots_.find(letter);
        if (found == roots_.end()) return std::nullopt;
        return found->second;
    }
    DriveType Type(char letter) override { return RootFolder(letter) ? DriveType::kFixed : DriveType::kNoRootDir; }
    std::optional<std::string> Label(char) override { return std::nullopt; }
    bool SetLabel(char, std::string_view) override { return false; }
    std::optional<std::uint64_t> TotalBytes(char) override { return std::nullopt; }
    // No volume handle can be had here; the caller sees ERROR_NOT_SUPPORTED and a null result.
    std::unique_ptr<VolumeHandle> OpenVolume(char, int& error) override {
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)>) override { return nullptr; }

private:
    std::map<char, std::filesystem::path> roots_;
};

}  // namespace tavrix::test
