#pragma once
// The PC's drive table: which drive letters exist, where each volume is
// mounted, and what kind of volume it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class DriveType { kUnknown, kNoRootDir, kRemovable, kFixed, kRemote, kCdrom, kRamdisk };

class DriveTable {
public:
    virtual ~DriveTable() = default;
    // Drive letters present ('A'-'Z'), in letter order.
    virtual std::vector<char> Letters() = 0;
    // The folder where the volume of `letter` is mounted.
    virtual std::optional<std::filesystem::path> RootFolder(char letter) = 0;
    virtual DriveType Type(char letter) = 0;
    virtual std::optional<std::string> Label(char letter) = 0;
    virtual bool SetLabel(char letter, std::string_view label) = 0;
    // Total size of the volume; nullopt when it cannot be queried.
    virtual std::optional<std::uint64_t> TotalBytes(char letter) = 0;
};

}  // namespace tavrix
