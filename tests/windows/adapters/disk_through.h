#pragma once
// A whole file read or written through the disk port, as the job does.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ports/disk_port.h"

namespace tavrix::test {

inline std::optional<std::string> ReadThrough(DiskPort& disk, const std::string& path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return std::nullopt;
    std::string all;
    std::array<char, 64> buffer{};
    for (std::int64_t n; (n = file->Read(buffer)) > 0;) all.append(buffer.data(), static_cast<std::size_t>(n));
    file->Close();
    return all;
}

inline bool WriteThrough(DiskPort& disk, const std::string& path, std::string_view text) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kCreate);
    return file && file->Write(text) && file->Close();
}

}  // namespace tavrix::test
