#pragma once
// Files on the device disk. Paths are device-disk paths: a drive designator
// such as "E:" followed by components that each begin with "/"
// ("E:/Function/code/a.p1"). An implementation resolves them through its drive
// table and never outside the drive's root; a path with an empty, "." or ".."
// component, a backslash or a NUL byte resolves nowhere and every operation on
// it fails.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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
    // false when it was not created (already there, no parent, refused).
    virtual bool CreateDirectory(std::string_view path) = 0;
    // nullptr when it cannot be opened.
    virtual std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) = 0;
};

}  // namespace tavrix
