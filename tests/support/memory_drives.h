#pragma once
// A drive table held in memory, for the core's tests: volumes plugged in and
// pulled out by letter, each with a type, a size, a label and a tree of
// entries that MemoryDisk (memory_disk.h) serves as the device disk's files.
// Only the standard library and the ports: the core builds for any platform.
//
// Every Plug makes a new volume, even of a volume pulled a moment ago, as a
// device mounted anew is another volume to the PC; pinned views and open
// files of the old one fail from then on. Ejecting through OpenVolume records
// each request in Calls() ("open E:", "lock", "dismount", "allow removal",
// "eject", "close"); a request named in FailStep fails with its error, and
// "open" fails OpenVolume itself. The volume leaves its letter at Eject, as a
// PC's drive letter goes only when the medium does.
//
// Notices of a Watch come from a thread of the watch's own, as the port
// promises, in the order the changes were made; WaitForNotices() lets a test
// wait until every watch has delivered what happened so far. A watch may
// outlive the table.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/drive_table.h"

namespace tavrix::test {

struct MemoryEntry {
    enum class Kind {
        kFile,
        kFolder,
        kFifo,  // neither file nor folder: never opened
        kLink,  // a symbolic link: never followed
    };
    Kind kind = Kind::kFile;
    std::string content;  // a file's bytes; a link's target
    bool operator==(const MemoryEntry&) const = default;
};

// What a volume holds. Entry paths are relative to the root, names joined by
// "/" ("Resource/snlog.bin"); Plug adds the folders a path passes through.
struct MemoryVolume {
    DriveType type = DriveType::kRemovable;
    std::optional<std::uint64_t> totalBytes = 7'900'000'000ULL;
    std::optional<std::string> label = std::string();  // nullopt: cannot be queried
    std::map<std::string, MemoryEntry> entries;

    MemoryVolume& File(const std::string& path, std::string content);
    MemoryVolume& Folder(const std::string& path);
    MemoryVolume& Fifo(const std::string& path);
    MemoryVolume& Link(const std::string& path, std::string target);

    // The files only (path -> content), for comparing with what a test expects.
    std::map<std::string, std::string> Files() const;
};

struct MemoryStore;

class MemoryDrives final : public DriveTable {
public:
    MemoryDrives();
    ~MemoryDrives() override;
    MemoryDrives(const MemoryDrives&) = delete;
    MemoryDrives& operator=(const MemoryDrives&) = delete;

    // Plugs `volume` in as drive `letter` ('A'-'Z', either case), first
    // pulling out whatever volume had it. Throws std::invalid_argument for
    // another letter or an entry whose path cannot be on a disk.
    void Plug(char letter, MemoryVolume volume);
    // Pulls the volume of `letter` out and returns it as it is now; nullopt
    // when the letter had none.
    std::optional<MemoryVolume> Pull(char letter);
    // The volume of `letter` as it is now, left plugged in.
    std::optional<MemoryVolume> Volume(char letter) const;
    // Changes what the volume of `letter` holds (its type, size, label and
    // entries) in place: it stays the same volume, as files a user copies
    // onto a plugged-in stick leave it the same stick. false without one.
    bool Edit(char letter, const std::function<void(MemoryVolume&)>& change);

    // The volume last ejected from `letter`, as it was then: what the device
    // took away. nullopt when none was.
    std::optional<MemoryVolume> Ejected(char letter) const;
    // The volume requests made so far ("open E:", "lock", ..., "label E: [x]").
    std::vector<std::string> Calls() const;
    // Makes request `step` ("open", "lock", "dismount", "allow removal",
    // "eject", "close", "label") fail with `error` from now on.
    void FailStep(const std::string& step, int error);
    // Blocks until every live watch has delivered all notices of the changes
    // made before the call.
    void WaitForNotices() const;

    std::vector<char> Letters() override;
    // "/memory/<n>", a name of the volume's own: no folder on the host.
    std::optional<std::filesystem::path> RootFolder(char letter) override;
    DriveType Type(char letter) override;
    std::optional<std::string> Label(char letter) override;
    bool SetLabel(char letter, std::string_view label) override;
    std::optional<std::uint64_t> TotalBytes(char letter) override;
    // nullptr with ENOENT when the letter has no volume.
    std::unique_ptr<VolumeHandle> OpenVolume(char letter, int& error) override;
    std::unique_ptr<DriveWatch> Watch(std::function<void(const VolumeNotice&)> notify) override;

private:
    friend class MemoryDisk;
    std::shared_ptr<MemoryStore> store_;
};

}  // namespace tavrix::test
