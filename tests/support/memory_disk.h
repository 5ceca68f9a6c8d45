#pragma once
// The device disk's files over MemoryDrives, with the semantics DiskPort
// promises: device-disk paths checked name by name (ParseDevicePath), links
// never followed, only regular files opened, renames within one folder that
// replace a file but never a folder, RemoveFile for anything but a folder (a
// leftover link or FIFO goes too, as on POSIX), pinned views that fail once
// their letter leads to another volume or none. Names are case-sensitive.
//
// An open file belongs to its volume: once the volume is pulled or ejected,
// reading, writing and syncing it fail, as on a device gone from the bus.
//
// Faults a test may set; they hold for this disk and every view pinned from
// it, until ClearFaults().

#include <memory>
#include <optional>
#include <string_view>

#include "ports/disk_port.h"
#include "support/memory_drives.h"

namespace tavrix::test {

struct MemoryDiskFaults;

class MemoryDisk final : public DiskPort {
public:
    explicit MemoryDisk(MemoryDrives& drives);
    ~MemoryDisk() override;
    MemoryDisk(const MemoryDisk&) = delete;
    MemoryDisk& operator=(const MemoryDisk&) = delete;

    // A full disk: `bytes` more bytes are written in all, then a write stores
    // what still fits and fails.
    void FailWritesAfter(std::uint64_t bytes);
    // Renames onto `path` fail and change nothing.
    void FailRenameOnto(std::string_view path);
    // Opening `path` fails in every mode, before anything is created.
    void FailOpenOf(std::string_view path);
    // Every flush fails (a device that cannot confirm its writes).
    void FailFlushes();
    void ClearFaults();
    // Flushes that succeeded, through this disk and its views.
    int Flushes() const;

    bool PathFileExists(std::string_view path) override;
    std::optional<std::vector<std::string>> FileNames(std::string_view path) override;
    bool CreateDirectory(std::string_view path) override;
    std::unique_ptr<DiskFile> Open(std::string_view path, OpenMode mode) override;
    bool RenameFile(std::string_view from, std::string_view to) override;
    bool RemoveFile(std::string_view path) override;
    bool FlushVolume(std::string_view path) override;
    std::unique_ptr<DiskPort> PinVolume(char letter) override;
    VolumeLock LockVolume() override;

private:
    struct Pin;
    struct Target;
    MemoryDisk(std::shared_ptr<MemoryStore> store, std::shared_ptr<MemoryDiskFaults> faults, std::unique_ptr<Pin> pin);
    // Where `path` leads, under the store's mutex; nullopt when nowhere.
    std::optional<Target> Resolve(std::string_view path) const;

    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<MemoryDiskFaults> faults_;  // under the store's mutex
    std::unique_ptr<Pin> pin_;                  // set for a pinned view
};

}  // namespace tavrix::test
