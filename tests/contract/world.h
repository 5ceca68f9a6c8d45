#pragma once
// A world for the contract suite: a drive table and the disk over it, and the
// means to plug volumes in and pull them out. Each implementation pair has
// one; the same cases run on every world.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ports/disk_port.h"
#include "ports/drive_table.h"

namespace tavrix::contract {

enum class EntryKind {
    kFile,
    kFolder,
    kFifo,
    kLinkOut,        // a symbolic link to the file "secret" outside every drive
    kFolderLinkOut,  // a symbolic link to the folder outside every drive that holds it
};

struct Entry {
    std::string path;  // below the root, names joined by "/"
    EntryKind kind = EntryKind::kFile;
    std::string content;
};

struct NewVolume {
    // The letter asked for; a world whose table hands out letters itself
    // gives the next one it has (Plug says which).
    char letter = 'E';
    DriveType type = DriveType::kRemovable;
    std::uint64_t totalBytes = 7'900'000'000ULL;
    std::string label;
    std::vector<Entry> entries;
};

class World {
public:
    virtual ~World() = default;
    virtual DriveTable& Table() = 0;
    virtual DiskPort& Disk() = 0;

    // Plugs a new volume in and returns its letter; the letter asked for
    // has no volume.
    virtual char Plug(const NewVolume& volume) = 0;
    virtual void Pull(char letter) = 0;
    // Puts a new volume in the place of the volume of `letter` in one step,
    // with no moment when the letter leads nowhere; returns the new one's letter.
    virtual char Swap(char letter, const NewVolume& volume) = 0;

    // Why a property of `volume` cannot be arranged here; empty when it can.
    virtual std::string CannotArrangeLabel(const NewVolume& volume) const = 0;
    virtual std::string CannotArrangeSize(const NewVolume& volume) const = 0;
    virtual std::string CannotArrangeType(const NewVolume& volume) const = 0;
    // Why these cannot be exercised here; empty when they can.
    virtual std::string CannotSetLabels() const = 0;
    virtual std::string CannotOpenVolumes() const = 0;
    virtual std::string CannotEject() const = 0;
    virtual std::string CannotWatch() const = 0;
    // Why a FIFO on a drive cannot be removed here; empty when it can.
    virtual std::string CannotRemoveFifos() const = 0;
    // Why a volume like this one gets no drive letter here; empty when it does.
    virtual std::string CannotPlug(const NewVolume&) const { return {}; }
    // Why a volume here cannot hold entries of `kind`; empty when it can.
    virtual std::string CannotHold(EntryKind kind) const = 0;
    // Why a file cannot take the name of an entry of `kind` here (a rename
    // onto it is refused); empty when it can.
    virtual std::string CannotReplace(EntryKind) const { return {}; }
    // Why a file that holds data cannot be written through an opening that
    // has read it or truncated it here; empty when it can.
    virtual std::string CannotRewriteInOneOpening() const = 0;
    // Why this world cannot be made on this machine (a tool or a right it
    // lacks); empty when it can. The suite then skips its tests, or fails
    // them where MustRunHere() says that this machine is meant to run it.
    virtual std::string CannotRunHere() const { return {}; }
    virtual bool MustRunHere() const { return false; }

    // What lies outside every drive, where the "out" links lead (path -> content).
    virtual std::map<std::string, std::string> Outside() const = 0;
    // Gives FIFO `path` of drive `letter` a writer, so that a thread stuck
    // opening it can end.
    virtual void Unblock(char letter, const std::string& path) = 0;
};

struct WorldKind {
    std::string name;
    std::function<std::unique_ptr<World>()> make;
};

inline void PrintTo(const WorldKind& kind, std::ostream* out) { *out << kind.name; }

// Memory (MemoryDrives + MemoryDisk) on every platform; on Linux Emulated
// (EmulatedDrives + PosixDisk), Fat (the same over FAT32 images mounted
// through fusefat) and MountTable (LinuxDriveTable over a fake sysfs and
// mount table + PosixDisk); on Windows Wine (WinDriveTable + WinDisk over
// drives that the world links into Wine).
std::vector<WorldKind> AllWorlds();

// What lies outside every drive in every world: the file "secret".
inline const std::map<std::string, std::string> kOutside = {{"secret", "secret"}};

// The world on the in-memory fakes, for every platform's AllWorlds().
std::unique_ptr<World> MakeMemoryWorld();

inline char Upper(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// The rest of an open file, or "<read error>".
inline std::string ReadRest(DiskFile& file) {
    std::string all;
    std::array<char, 7> buffer{};  // small, so that reading takes several calls
    for (;;) {
        const std::int64_t n = file.Read(buffer);
        if (n < 0) return "<read error>";
        if (n == 0) return all;
        all.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// A whole file read through `disk`; nullopt when it does not open for reading.
inline std::optional<std::string> ReadThrough(DiskPort& disk, const std::string& path) {
    std::unique_ptr<DiskFile> file = disk.Open(path, OpenMode::kRead);
    if (!file) return std::nullopt;
    std::string all = ReadRest(*file);
    if (!file->Close()) return "<close error>";
    return all;
}

// "E:" + "/" + `path`; the root itself for an empty path.
inline std::string On(char letter, const std::string& path = "") {
    return std::string{letter, ':'} + (path.empty() ? "" : "/" + path);
}

}  // namespace tavrix::contract
