#pragma once
// What MemoryDrives, MemoryDisk, their open files, volume handles and watches
// share: the plugged volumes under one mutex that every operation takes, so
// a core test may use them from its worker and watch threads alike.
//
// Lock order: the store's mutex, then a watch channel's. A channel calls its
// receiver with no lock held, so the receiver may ask the table anything.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/memory_drives.h"

namespace tavrix::test {

struct StoredEntry {
    MemoryEntry::Kind kind = MemoryEntry::Kind::kFile;
    // A file's bytes, shared with its open files: they keep writing to it
    // when it is renamed, as a POSIX or Windows handle does.
    std::shared_ptr<std::string> bytes;
    std::string target;  // a link's
};

struct PluggedVolume {
    std::uint64_t serial = 0;
    DriveType type = DriveType::kRemovable;
    std::optional<std::uint64_t> totalBytes;
    std::optional<std::string> label;
    std::map<std::string, StoredEntry> entries;  // "a/b" -> entry; the root is not listed
    bool plugged = true;                         // false once pulled or ejected
    const void* lockedBy = nullptr;              // the pinned view that holds it
};

// The notices for one watch, handed from the changes to the watch's thread.
class NoticeChannel {
public:
    void Push(const VolumeNotice& notice);
    // Delivers until Stop(); runs on the watch's thread.
    void Run(const std::function<void(const VolumeNotice&)>& notify);
    void Stop();
    // Until everything pushed so far has been delivered (or the watch ended).
    void WaitDelivered();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<VolumeNotice> queue_;
    bool delivering_ = false;
    bool stopped_ = false;
};

struct MemoryStore {
    mutable std::mutex mutex;
    std::array<std::shared_ptr<PluggedVolume>, 26> slots;    // index 0 is A:
    std::array<std::shared_ptr<PluggedVolume>, 26> ejected;  // the last one ejected from each letter
    std::uint64_t serials = 0;
    std::vector<std::string> calls;
    std::map<std::string, int> failing;
    std::vector<std::weak_ptr<NoticeChannel>> channels;

    // The volume of `letter` (either case) now; nullptr for none. Under `mutex`.
    std::shared_ptr<PluggedVolume> At(char letter) const;
    // Tells every live watch. Under `mutex`.
    void Announce(bool arrival, char letter);
};

// 'A'-'Z' for a letter in either case; nullopt for anything else.
std::optional<char> UpperLetter(char letter);

}  // namespace tavrix::test
