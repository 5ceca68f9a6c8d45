#pragma once
// The checksum files of a walk: the flat "/md5" folder (DeviceLayout), what
// a checksum file says of its file, and which file each one was written
// for, or let the walk keep, during this walk. The folder is flat, so one
// checksum file serves every file of its name, in any folder and, as FAT
// holds names, in any letter case: entries are kept by the checksum file's
// folded path (ports/fat_names.h), and one checksum file vouches for one
// file at most in a walk.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ports/disk_port.h"

namespace tavrix {

// A file the walk left as it was because its checksum file matched.
struct KeptFile {
    std::string serverDir, serverPath, diskPath, listedMd5;
};

class ChecksumLedger {
public:
    // What a checksum file says of its file.
    enum class Says {
        kListedMd5,  // it holds the listed MD5: the file there is current
        kNothing,    // missing, empty or another digest: the file is fetched
        kUnreadable, // there but cannot be opened: the disk refuses
    };

    // The checksum files of the drive ("E:") from now on.
    void Target(std::string drive) { drive_ = std::move(drive); }
    // A new walk: nothing written or kept yet, the folder looked for again.
    void Begin();

    // The path of the checksum file of every file named `name`.
    std::string PathFor(std::string_view name) const;
    // The key under which the ledger knows `checksumPath`: FAT's one name
    // for all its letter cases. Folded once per file by the caller.
    static std::string KeyOf(std::string_view checksumPath);
    // Makes the folder when missing; once seen or made, it is taken to stay
    // for the rest of the walk.
    void EnsureFolder(DiskPort& disk);
    // What the checksum file at `checksumPath` says about `listedMd5`.
    static Says Read(DiskPort& disk, const std::string& checksumPath, std::string_view listedMd5);

    // Whether this walk wrote the checksum file `key` for a file other than
    // `diskPath`: it then holds that file's digest, not this one's.
    bool WrittenForAnother(const std::string& key, const std::string& diskPath) const;
    // This walk wrote the checksum file at `checksumPath` for `diskPath`.
    void Written(std::string_view checksumPath, std::string_view diskPath);
    // `file` is to stay as it is on the strength of checksum file `key`.
    // nullopt when it may; else the file kept before on the same checksum
    // file, which may no longer stay either: an update cut off between two
    // same-named files of the same new content leaves the checksum file
    // written for one while the other holds old bytes, and nothing tells
    // which. Both are then fetched.
    std::optional<KeptFile> Keep(const std::string& key, const KeptFile& file);

private:
    std::string drive_;
    std::unordered_map<std::string, std::string> writtenFor_;  // key -> the disk path
    std::unordered_map<std::string, KeptFile> kept_;           // key -> the file kept
    bool folderSeen_ = false;
};

}  // namespace tavrix
