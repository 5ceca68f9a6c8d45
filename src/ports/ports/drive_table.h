#pragma once
// The PC's drive table: which drive letters exist, where each volume is
// mounted, what kind of volume it is, and the volume operations the tool
// needs (label, eject) and the notices of volumes arriving and leaving.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class DriveType { kUnknown, kNoRootDir, kRemovable, kFixed, kRemote, kCdrom, kRamdisk };

// An open volume, for the eject sequence. Each request returns false when it
// fails; LastError() then holds the system's error number.
class VolumeHandle {
public:
    virtual ~VolumeHandle() = default;
    virtual bool Lock() = 0;          // flush the file system to the device
    virtual bool Dismount() = 0;      // unmount it
    virtual bool AllowRemoval() = 0;  // allow the medium to be removed
    virtual bool Eject() = 0;         // power the drive off or eject the medium
    virtual bool Close() = 0;
    virtual int LastError() const = 0;
    // After a successful Eject: tells the user, where the system has a way
    // to, that the device of `serial` may be unplugged now. Silent where it
    // has none; never waits more than a few seconds.
    virtual void TellRemovable(std::string_view serial) = 0;
};

// A volume arrived or left: the unit mask has the bit of its drive letter
// (bit 0 for A:). Flags as the system's volume broadcast has them (0 for a
// volume of a local device).
//
// `labelChanged`: nothing arrived or left; the table has learned the label of
// the volume of that letter after it last answered Label() for it (a table
// that asks a slow service on a thread of its own answers at once with what
// it knows). Only such tables send it.
struct VolumeNotice {
    bool arrival = true;
    std::uint32_t unitMask = 0;
    std::uint16_t flags = 0;
    bool labelChanged = false;
};

// Ends the watch when destroyed.
class DriveWatch {
public:
    virtual ~DriveWatch() = default;
};

class DriveTable {
public:
    virtual ~DriveTable() = default;
    // Drive letters present ('A'-'Z'), in letter order.
    virtual std::vector<char> Letters() = 0;
    // The folder where the volume of `letter` is mounted.
    virtual std::optional<std::filesystem::path> RootFolder(char letter) = 0;
    virtual DriveType Type(char letter) = 0;
    // The volume label; nullopt when it cannot be queried. Never waits on a
    // slow service: a label learned later comes as a `labelChanged` notice.
    virtual std::optional<std::string> Label(char letter) = 0;
    // true when the label is written or will be (a table may write it later,
    // as late as the eject); false when the volume cannot take it.
    virtual bool SetLabel(char letter, std::string_view label) = 0;
    // Total size of the volume; nullopt when it cannot be queried.
    virtual std::optional<std::uint64_t> TotalBytes(char letter) = 0;
    // nullptr when the volume cannot be opened; `error` is then the system's
    // error number.
    virtual std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) = 0;
    // Calls `notify` for every volume that arrives or leaves from now on, from
    // a thread of the watch's own; the caller carries it to its UI thread.
    virtual std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)> notify) = 0;
};

}  // namespace tavrix
