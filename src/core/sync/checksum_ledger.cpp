/*
 * Keeps ChecksumLedger's state for one walk. Begin resets it, and Read judges a checksum file
 * against the listed MD5. Written and WrittenForAnother record the disk path each folded key was
 * written for, and Keep pairs up files kept on one key.
 */
#include "sync/checksum_ledger.h"

#include <array>
#include <memory>
#include <span>

#include "device/device_layout.h"
#include "ports/fat_names.h"

namespace tavrix {

void ChecksumLedger::Begin() {
    writtenFor_.clear();
    kept_.clear();
    folderSeen_ = false;
}

std::string ChecksumLedger::PathFor(std::string_view name) const { return drive_ + DeviceLayout::ChecksumFileOf(name); }

std::string ChecksumLedger::KeyOf(std::string_view checksumPath) { return FoldedName(checksumPath); }

void ChecksumLedger::EnsureFolder(DiskPort& disk) {
    if (folderSeen_) return;
    const std::string folder = drive_ + std::string(DeviceLayout::kChecksumFolder);
    // If the folder neither exists nor can be made, the flag stays false and the next call tries
    // again.
    folderSeen_ = disk.PathFileExists(folder) || disk.CreateDirectory(folder);
}

ChecksumLedger::Says ChecksumLedger::Read(DiskPort& disk, const std::string& checksumPath, std::string_view listedMd5) {
    // Opened straight away: a missing checksum file only means a download.
    std::unique_ptr<DiskFile> file = disk.Open(checksumPath, OpenMode::kExistingWrite);
    if (!file) return disk.PathFileExists(checksumPath) ? Says::kUnreadable : Says::kNothing;
    // Zeroed and one byte longer than the 32 bytes read, so keptMd5 ends at the last byte read or
    // at an earlier zero.
    std::array<char, 33> kept{};
    const bool read = file->Read(std::span<char>(kept.data(), 32)) >= 0;
    file->Close();
    // An empty checksum file (left by an interrupted rewrite) vouches for nothing.
    const std::string_view keptMd5(kept.data());
    return read && !keptMd5.empty() && keptMd5 == listedMd5 ? Says::kListedMd5 : Says::kNothing;
}

bool ChecksumLedger::WrittenForAnother(const std::string& key, const std::string& diskPath) const {
    const auto it = writtenFor_.find(key);
    // A path with the same FAT name, such as another letter case, counts as the same file.
    return it != writtenFor_.end() && !SameFatName(it->second, diskPath);
}

void ChecksumLedger::Written(std::string_view checksumPath, std::string_view diskPath) {
    writtenFor_[KeyOf(checksumPath)] = diskPath;
}

std::optional<KeptFile> ChecksumLedger::Keep(const std::string& key, const KeptFile& file) {
    // This alternates per key: keeping A gives nullopt, B then returns A and clears the key, and C
    // gives nullopt again.
    const auto [it, first] = kept_.try_emplace(key, file);
    if (first) return std::nullopt;
    KeptFile earlier = std::move(it->second);
    kept_.erase(it);
    return earlier;
}

}  // namespace tavrix
