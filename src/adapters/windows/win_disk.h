#pragma once
// The device disk's files on Windows: device-disk paths resolved through the
// drive table to the drive's root folder ("E:\a\b").
//
// Design notes. Each folder on the way to a name must be a plain folder,
// never a reparse point (a symbolic link or a junction), and is held open
// without delete sharing while the operation runs, so that it cannot be
// renamed or replaced meanwhile. A file is opened with
// FILE_FLAG_OPEN_REPARSE_POINT and kept only when, once open, it is a
// regular file on the disk (no folder, reparse point, device or pipe); a file
// being created is opened without truncation and emptied only after those
// checks, so nothing else is ever emptied. A name whose attributes the system
// cannot give although it lists it (Wine's view of a FIFO) is refused before
// it is opened.
//
// A pinned view takes the volume's name ("\\?\Volume{...}\") and serial
// number when it is pinned and checks, on every operation, that the letter
// still leads to them. It resolves paths below the volume's name, so that no
// operation can reach another volume given the letter in between; where the
// system does not resolve volume names (Wine), below the letter's root. It
// holds nothing open, so the volume can still be locked and dismounted.
//
// What Wine cannot show. Its mount manager derives a drive's volume name
// from the letter and reads the serial number once, when the Wine server
// starts, so a volume put in the place of another under the same letter
// reads as the same volume there: under Wine a pinned view sees only that a
// drive has gone (its paths no longer resolve). Wine also shows a symbolic
// link to a file as that file; only links to folders carry the
// reparse-point attribute there, and only in the attributes of their path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix {

// The path of `names` below `root` ("E:\" or "\\?\Volume{...}\", with its
// closing backslash), in the system's wide text.
std::wstring PathBelow(std::wstring_view root, std::span<const std::string> names);

class WinDisk final : public DiskPort {
public:
    explicit WinDisk(DriveTable& drives) : drives_(drives) {}

    bool PathFileExists(std::string_view path) override;
    bool CreateDirectory(std::string_view path) override;
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override;
    bool RenameFile(std::string_view from, std::string_view to) override;
    bool RemoveFile(std::string_view path) override;
    std::unique_ptr<DiskPort> PinVolume(char letter) override;

    // Where a pinned view resolves its paths ("\\?\Volume{...}\" or "E:\");
    // empty for the plain disk and for a view pinned to no volume.
    const std::wstring& PinnedRoot() const;

private:
    struct Volume {
        std::wstring name;  // "\\?\Volume{...}\"
        std::uint32_t serial = 0;
        bool operator==(const Volume&) const = default;
    };
    struct Pin {
        char letter = 0;
        std::optional<Volume> volume;  // none: the drive led nowhere
        std::wstring root;
    };
    WinDisk(DriveTable& drives, Pin pin) : drives_(drives), pin_(std::move(pin)) {}

    static std::optional<Volume> VolumeAt(const std::wstring& mountPoint);
    std::optional<std::wstring> MountPointOf(char letter);
    std::optional<std::wstring> RootOf(char letter);

    struct Target;
    std::optional<Target> Resolve(std::string_view path);

    DriveTable& drives_;
    std::optional<Pin> pin_;
};

}  // namespace tavrix
