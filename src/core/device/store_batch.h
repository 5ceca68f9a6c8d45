#pragma once
// Files and their checksum files onto the device disk in batches, so that a
// removable disk is flushed three times a batch rather than after every
// write, while still never holding a checksum file that vouches for bytes
// not there, not even after a power cut. For each file of a batch its old
// checksum file is emptied and its data goes to a temporary file of its
// own beside it; one flush; every temporary file takes its file's name; one
// flush; every checksum file is written; one flush. A cut before the last
// flush costs at most the downloads of the batch: an emptied or missing
// checksum file vouches for nothing, and every file under its own name is
// either its old copy or its new one, whole.
//
// Temporary names carry the job's own tag (see temp_names.h). Names are
// compared as the device's FAT disk compares them, letter case aside: a
// temporary file never takes a name the walk lists in any case, and two
// files whose checksum files are one on FAT get one checksum write.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "device/file_store.h"
#include "ports/disk_port.h"

namespace tavrix {

class StoreBatch {
public:
    // A batch holding this many bytes of data is due to be committed.
    static constexpr std::uint64_t kDueBytes = 32 * 1024 * 1024;
    // `dueBytes`: another size for a batch (a test's small tree splits too).
    explicit StoreBatch(std::uint64_t dueBytes = kDueBytes) : dueBytes_(dueBytes) {}

    // Where the next batches go: `disk` (which must outlive them, or be
    // replaced before it goes) and the drive designator ("E:") to flush.
    void Target(DiskPort* disk, std::string drive);
    // A fresh start for a new job: nothing pending, no name reserved, a new
    // tag for the temporary names.
    void Reset();

    // A path the walk lists: no temporary file ever takes its name.
    void Reserve(const std::string& path);
    // Removes from `folder` the temporary files (among `fileNames`, the
    // regular files there) that an earlier job left: not this job's, and
    // not a name the walk lists.
    void SweepLeftovers(const std::string& folder, const std::vector<std::string>& fileNames);

    // `data` as the next content of `path`, and `checksum` as the content of
    // `checksumPath` once it is in place. kNotOpened when the temporary file
    // or the old checksum file cannot be opened, kNotWritten when the data
    // cannot be written; nothing of this file is then left pending.
    StoreResult Add(const std::string& path, const std::string& checksumPath, std::string_view checksum,
                    std::span<const char> data);
    // The same in two steps, so that the data can be written while its
    // digest is still being taken: Stage writes `data` under a temporary
    // name, not yet part of the batch (one file at a time); Keep then adds
    // it, emptying its old checksum file, or Discard removes it. A failed
    // Stage or Keep leaves nothing staged.
    StoreResult Stage(const std::string& path, std::span<const char> data);
    StoreResult Keep(const std::string& checksumPath, std::string_view checksum);
    void Discard();
    bool Due() const { return bytes_ >= dueBytes_; }

    // Every pending file takes its name, then its checksum file is written,
    // each step flushed. At the first failure the rest is dropped: their
    // temporary files are removed and their checksum files stay as Add left
    // them (emptied or missing). kNotOpened when a file cannot take its name
    // or a checksum file cannot be opened, kNotWritten when a write or a
    // flush fails.
    StoreResult Commit();

private:
    struct Pending {
        std::string temp, path, checksumPath, checksum;
    };
    std::string TempPathIn(const std::string& folder);
    StoreResult EmptyChecksum(const std::string& checksumPath);
    void Push(const std::string& checksumPath, std::string_view checksum);
    void Drop(std::size_t from);
    bool IsReserved(const std::string& path) const;

    const std::uint64_t dueBytes_;
    DiskPort* disk_ = nullptr;
    std::string drive_;
    std::vector<Pending> pending_;
    std::optional<Pending> staged_;  // its temporary file written, no checksum yet
    std::uint64_t stagedBytes_ = 0;
    std::uint64_t bytes_ = 0;
    std::string tag_;                        // the job's, in every temporary name
    std::map<std::string, int> tempsTaken_;  // per folder, in this job
    std::unordered_set<std::string> reserved_;  // folded paths
};

}  // namespace tavrix
