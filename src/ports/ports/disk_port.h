#pragma once
// Files on the device disk. Paths are device-disk paths: a drive designator
// such as "E:" followed by components that each begin with "/"
// ("E:/Function/code/a.p1"). An implementation resolves them through its drive
// table and never outside the drive's root; a path with an empty, "." or ".."
// component, a backslash or a NUL byte resolves nowhere and every operation on
// it fails.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class DiskFile {
public:
    virtual ~DiskFile() = default;
    // Bytes read (0 at the end), or -1 on error.
    virtual std::int64_t Read(std::span<char> into) = 0;
    virtual bool Seek(std::int64_t offset) = 0;  // from the start
    // All of `data` or false (a short write, a full disk, ...).
    virtual bool Write(std::span<const char> data) = 0;
    // Makes what was written durable on the device.
    virtual bool Sync() = 0;
    // false when closing reports an error; the file is closed either way.
    virtual bool Close() = 0;
};

enum class VolumeLock {
    kTaken,        // this view alone works on the volume now
    kHeld,         // another view holds it
    kUnavailable,  // no lock to be had
};

enum class OpenMode {
    kRead,           // existing file, reading, not shared
    kCreate,         // reading and writing, created or truncated
    kExistingWrite,  // existing file, reading and writing, never created
};

// Writes all of `data`, makes it durable and closes the file: true only when
// every step succeeded.
inline bool WriteDurablyAndClose(DiskFile& file, std::span<const char> data) {
    const bool stored = file.Write(data) && file.Sync();
    return file.Close() && stored;
}

class DiskPort {
public:
    virtual ~DiskPort() = default;
    virtual bool PathFileExists(std::string_view path) = 0;
    // The names of the regular files in the folder at `path` ("E:" for the
    // root), in no order: what Open would open there, so no folder, link,
    // FIFO or device. For a caller about to ask of every file of a folder.
    // nullopt when the folder cannot be read, holds more than kMostFileNames
    // names, or the disk cannot list folders: the caller then asks name by
    // name.
    virtual std::optional<std::vector<std::string>> FileNames(std::string_view path) {
        static_cast<void>(path);
        return std::nullopt;
    }
    static constexpr std::size_t kMostFileNames = 100000;
    // false when it was not created (already there, no parent, refused).
    virtual bool CreateDirectory(std::string_view path) = 0;
    // nullptr when it cannot be opened, and for anything but a regular file
    // (a folder, a FIFO, a device node): opening never blocks.
    virtual std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) = 0;
    // Gives the file `from` the name `to` in the same folder, replacing a file
    // of that name in one step. The new name is durable once FlushVolume has
    // returned true.
    virtual bool RenameFile(std::string_view from, std::string_view to) = 0;
    // false when there was no such file or it could not be removed.
    virtual bool RemoveFile(std::string_view path) = 0;
    // Makes every change made so far through this disk on the volume that
    // holds `path` (a drive designator such as "E:" will do) durable on the
    // device, in one pass: data written, files emptied, names given. Many
    // changes and one flush cost far less on a removable disk than a flush
    // after each. false when the device could not confirm it.
    virtual bool FlushVolume(std::string_view path) = 0;

    // A view of this disk held to the volume that drive `letter` leads to
    // now: every operation through it fails once the drive leads anywhere
    // else (the device pulled and another volume given its letter, or the
    // same device mounted anew), so nothing meant for one volume is ever
    // written onto another. When the drive leads to no volume now, every
    // operation through it fails. The view may keep the volume open (so that
    // no other volume can be taken for it): destroy it before an eject.
    virtual std::unique_ptr<DiskPort> PinVolume(char letter) = 0;
    // Takes the pinned volume for this view alone until the view goes, so
    // that no second job, of this program or another, works on it
    // meanwhile. The lock ends with its holder: a killed job leaves none.
    // kHeld while another view holds it; kUnavailable on a view pinned to
    // no volume, on a disk that is no pinned view, and where the volume
    // cannot be locked for another reason (what the job then writes tells
    // what is wrong with the volume).
    virtual VolumeLock LockVolume() = 0;
};

}  // namespace tavrix
