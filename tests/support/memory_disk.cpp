/*
 * Serves DiskPort calls over the volumes in a shared MemoryStore. Each call takes the store's
 * mutex, turns the path into a volume and an entry key with Resolve, and then acts on that
 * volume's entries. MemoryFile handles share the entry's byte string, so writes show through every
 * handle and in the store. Faults live in one MemoryDiskFaults shared by a disk and every view
 * that PinVolume makes, so a fault set on any of them holds on all. A pinned view keeps the volume
 * its letter held when it was pinned; LockVolume marks that volume as taken by the view, and the
 * view's destructor clears the mark.
 */
#include "support/memory_disk.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "ports/device_path.h"
#include "support/memory_store.h"

namespace tavrix::test {

// Shared by a disk and its pinned views, and read and changed under the store's mutex.
struct MemoryDiskFaults {
    std::optional<std::uint64_t> writableBytes;  // none: no limit
    std::set<std::string> failRenamesOnto;       // canonical paths
    std::set<std::string> failOpensOf;
    bool failFlushes = false;
    int flushes = 0;  // not a fault: how many flushes were asked for, and answered
};

// The letter is uppercased by PinVolume, or '?' when it was no letter; the volume is whatever that
// letter held when the view was pinned.
struct MemoryDisk::Pin {
    char letter;
    std::shared_ptr<PluggedVolume> volume;  // nullptr: the letter led nowhere
};

// For "E:/a/b" the key is "a/b", the folder is "a" and the canonical form is "E:/a/b"; for "E:/a"
// the folder is empty.
struct MemoryDisk::Target {
    std::shared_ptr<PluggedVolume> volume;
    std::string key;        // "a/b"; empty for the root
    std::string folder;     // the key of the folder holding it
    std::string canonical;  // "E:/a/b", as faults name it
};

namespace {

using Kind = MemoryEntry::Kind;

// One spelling per path ("e:/a" is "E:/a"), so that a fault names it either way.
std::string Canonical(std::string_view path) {
    const std::optional<DevicePath> parsed = ParseDevicePath(path);
    // A path that does not parse is kept as written, so a fault on it matches only that exact
    // text.
    if (!parsed) return std::string(path);
    std::string text{parsed->drive, ':'};
    for (const std::string& name : parsed->names) text += '/' + name;
    return text;
}

// A handle onto a file's byte string, which it shares with the store's entry. A rename keeps it on
// the same content, and reopening the file with Create empties what this handle reads.
class MemoryFile final : public DiskFile {
public:
    MemoryFile(std::shared_ptr<MemoryStore> store, std::shared_ptr<MemoryDiskFaults> faults,
               std::shared_ptr<PluggedVolume> volume, std::shared_ptr<std::string> bytes, bool writable)
        : store_(std::move(store)),
          faults_(std::move(faults)),
          volume_(std::move(volume)),
          bytes_(std::move(bytes)),
          writable_(writable) {}

    // Copies from the position up to the end. It returns 0 at or past the end, and -1 once the
    // handle is closed or the volume is unplugged. For example, with 10 bytes, position 8 and a
    // 5-byte buffer, 2 bytes are copied and the position becomes 10.
    std::int64_t Read(std::span<char> into) override {
        std::lock_guard lock(store_->mutex);
        if (!Usable()) return -1;
        if (position_ >= bytes_->size()) return 0;
        const std::size_t n = std::min(into.size(), bytes_->size() - position_);
        std::copy_n(bytes_->data() + position_, n, into.data());
        position_ += n;
        return static_cast<std::int64_t>(n);
    }

    // Any offset that is not negative is accepted, even one past the end: a Read there returns 0,
    // and a Write there fills the gap with zeros.
    bool Seek(std::int64_t offset) override {
        std::lock_guard lock(store_->mutex);
        if (!Usable() || offset < 0) return false;
        position_ = static_cast<std::size_t>(offset);
        return true;
    }

    bool Write(std::span<const char> data) override {
        std::lock_guard lock(store_->mutex);
        if (!Usable() || !writable_) return false;
        std::size_t stored = data.size();
        // With a byte budget set, only what remains of it is stored, and the budget shrinks by
        // that much. With a budget of 3 and 5 bytes to write, 3 are stored, the budget drops to 0
        // and the call returns false; every later write that is not empty then stores nothing and
        // fails.
        if (faults_->writableBytes) {
            stored = static_cast<std::size_t>(std::min<std::uint64_t>(stored, *faults_->writableBytes));
            *faults_->writableBytes -= stored;
        }
        // Beyond the end, as after a seek there: the gap reads as zeros.
        if (bytes_->size() < position_ + stored) bytes_->resize(position_ + stored, '\0');
        std::copy_n(data.data(), stored, bytes_->data() + position_);
        position_ += stored;
        return stored == data.size();
    }

    // There is nothing to push, so Sync succeeds while the handle is open and its volume is still
    // plugged; failFlushes does not affect it.
    bool Sync() override {
        std::lock_guard lock(store_->mutex);
        return Usable();
    }

    // Only the first close returns true. After it, reads, writes, seeks and syncs all fail.
    bool Close() override {
        std::lock_guard lock(store_->mutex);
        return std::exchange(open_, false);
    }

private:
    bool Usable() const { return open_ && volume_->plugged; }

    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<MemoryDiskFaults> faults_;
    std::shared_ptr<PluggedVolume> volume_;
    std::shared_ptr<std::string> bytes_;
    const bool writable_;
    std::size_t position_ = 0;  // the rest under the store's mutex
    bool open_ = true;
};

}  // namespace

// A disk over all the drives, with its own fresh faults and no pin.
MemoryDisk::MemoryDisk(MemoryDrives& drives)
    : MemoryDisk(drives.store_, std::make_shared<MemoryDiskFaults>(), nullptr) {}

MemoryDisk::MemoryDisk(std::shared_ptr<MemoryStore> store, std::shared_ptr<MemoryDiskFaults> faults,
                       std::unique_ptr<Pin> pin)
    : store_(std::move(store)), faults_(std::move(faults)), pin_(std::move(pin)) {}

// Clears the volume lock only if this view holds it; an unpinned disk, or a view pinned to an
// empty letter, never takes the lock.
MemoryDisk::~MemoryDisk() {
    if (!pin_ || !pin_->volume) return;
    std::lock_guard lock(store_->mutex);
    if (pin_->volume->lockedBy == this) pin_->volume->lockedBy = nullptr;
}

// Replaces any earlier budget rather than adding to it.
void MemoryDisk::FailWritesAfter(std::uint64_t bytes) {
    std::lock_guard lock(store_->mutex);
    faults_->writableBytes = bytes;
}

void MemoryDisk::FailRenameOnto(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    faults_->failRenamesOnto.insert(Canonical(path));
}

void MemoryDisk::FailOpenOf(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    faults_->failOpensOf.insert(Canonical(path));
}

void MemoryDisk::FailFlushes() {
    std::lock_guard lock(store_->mutex);
    faults_->failFlushes = true;
}

int MemoryDisk::Flushes() const {
    std::lock_guard lock(store_->mutex);
    return faults_->flushes;
}

// Resets every fault for this disk and its views, but keeps the flush count so that Flushes() goes
// on counting.
void MemoryDisk::ClearFaults() {
    std::lock_guard lock(store_->mutex);
    const int flushes = faults_->flushes;
    *faults_ = MemoryDiskFaults{};
    faults_->flushes = flushes;
}

// Walks the names and builds the key as it goes. Every name except the last must be an existing
// folder entry; the last one may be an entry of any kind, or nothing. For "E:/a/b/c" it checks
// that "a" and "a/b" are folders, and ends with key "a/b/c" and folder "a/b". A path with no names
// gives the root, with an empty key and folder.
std::optional<MemoryDisk::Target> MemoryDisk::Resolve(std::string_view path) const {
    const std::optional<DevicePath> parsed = ParseDevicePath(path);
    if (!parsed) return std::nullopt;
    if (pin_ && parsed->drive != pin_->letter) return std::nullopt;  // a pinned view serves its drive only
    std::shared_ptr<PluggedVolume> volume = store_->At(parsed->drive);
    // A pinned view also fails once its letter holds another volume after a replug, or holds none.
    if (!volume || (pin_ && volume != pin_->volume)) return std::nullopt;

    Target target{std::move(volume), {}, {}, Canonical(path)};
    for (std::size_t i = 0; i < parsed->names.size(); ++i) {
        // Taken before the last name is appended, so the folder is the parent's key.
        if (i + 1 == parsed->names.size()) target.folder = target.key;
        if (!target.key.empty()) target.key += '/';
        target.key += parsed->names[i];
        if (i + 1 == parsed->names.size()) break;
        // Every name on the way must be a folder: a link is not followed.
        auto it = target.volume->entries.find(target.key);
        if (it == target.volume->entries.end() || it->second.kind != Kind::kFolder) return std::nullopt;
    }
    return target;
}

bool MemoryDisk::PathFileExists(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> target = Resolve(path);
    // The root always exists; any other path needs an entry of any kind at its key.
    return target && (target->key.empty() || target->volume->entries.contains(target->key));
}

std::optional<std::vector<std::string>> MemoryDisk::FileNames(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> target = Resolve(path);
    if (!target) return std::nullopt;
    const auto& entries = target->volume->entries;
    if (!target->key.empty()) {
        const auto it = entries.find(target->key);
        if (it == entries.end() || it->second.kind != Kind::kFolder) return std::nullopt;
    }
    const std::string prefix = target->key.empty() ? "" : target->key + "/";
    std::vector<std::string> names;
    // Keys are ordered, so entries under the prefix run on from lower_bound. With the prefix "a/",
    // "a/x" is listed, "a/b/y" is skipped for its slash, and folders, links and FIFOs are skipped
    // by their kind.
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view rest = std::string_view(it->first).substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string_view::npos && it->second.kind == Kind::kFile)
            names.emplace_back(rest);
    }
    return names;
}

bool MemoryDisk::CreateDirectory(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> target = Resolve(path);
    if (!target || target->key.empty()) return false;
    // Fails for the root, and when any entry, folder or not, already has the key, because
    // try_emplace leaves an existing entry alone.
    return target->volume->entries.try_emplace(target->key, StoredEntry{Kind::kFolder, nullptr, {}}).second;
}

// The fault check runs before the lookup, so a failing path is never created. Create makes a
// missing file or empties an existing one, while every other mode needs the file to exist.
// Folders, links and FIFOs never open, and every mode except kRead gives a writable handle.
std::unique_ptr<DiskFile> MemoryDisk::Open(std::string_view path, OpenMode mode) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> target = Resolve(path);
    if (!target || target->key.empty() || faults_->failOpensOf.contains(target->canonical)) return nullptr;
    auto& entries = target->volume->entries;
    auto it = entries.find(target->key);
    if (it == entries.end()) {
        if (mode != OpenMode::kCreate) return nullptr;
        it = entries.emplace(target->key, StoredEntry{Kind::kFile, std::make_shared<std::string>(), {}}).first;
    } else if (it->second.kind != Kind::kFile) {
        return nullptr;
    } else if (mode == OpenMode::kCreate) {
        it->second.bytes->clear();
    }
    return std::make_unique<MemoryFile>(store_, faults_, target->volume, it->second.bytes, mode != OpenMode::kRead);
}

// Both paths must lie in the same folder of the same volume. A regular file replaces anything at
// the target except a folder, a link or FIFO included. Renaming a file onto itself succeeds
// without a change, but only after the fault check has passed.
bool MemoryDisk::RenameFile(std::string_view from, std::string_view to) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> source = Resolve(from);
    const std::optional<Target> target = Resolve(to);
    if (!source || !target || source->key.empty() || target->key.empty()) return false;
    if (source->volume != target->volume || source->folder != target->folder) return false;  // one folder only
    if (faults_->failRenamesOnto.contains(target->canonical)) return false;
    auto& entries = source->volume->entries;
    auto it = entries.find(source->key);
    if (it == entries.end() || it->second.kind != Kind::kFile) return false;
    if (source->key == target->key) return true;
    if (auto there = entries.find(target->key); there != entries.end() && there->second.kind == Kind::kFolder)
        return false;
    // The entry moves together with its shared bytes, so open handles follow it to the new name.
    StoredEntry moved = std::move(it->second);
    entries.erase(it);
    entries[target->key] = std::move(moved);
    return true;
}

// Removes an entry of any kind except a folder, a link or FIFO included; open handles on a removed
// file keep its bytes.
bool MemoryDisk::RemoveFile(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    const std::optional<Target> target = Resolve(path);
    if (!target || target->key.empty()) return false;
    auto& entries = target->volume->entries;
    auto it = entries.find(target->key);
    if (it == entries.end() || it->second.kind == Kind::kFolder) return false;
    entries.erase(it);
    return true;
}

bool MemoryDisk::FlushVolume(std::string_view path) {
    std::lock_guard lock(store_->mutex);
    // Only successes are counted, so a failed flush leaves Flushes() unchanged.
    if (!Resolve(path) || faults_->failFlushes) return false;
    ++faults_->flushes;
    return true;
}

// The view shares this disk's store and faults but gets its own pin. A letter with no volume still
// gives a view, but all of that view's path calls fail and LockVolume reports kUnavailable.
std::unique_ptr<DiskPort> MemoryDisk::PinVolume(char letter) {
    std::lock_guard lock(store_->mutex);
    const char upper = UpperLetter(letter).value_or('?');
    auto pin = std::make_unique<Pin>(Pin{upper, store_->At(letter)});
    return std::unique_ptr<DiskPort>(new MemoryDisk(store_, faults_, std::move(pin)));
}

// Taking the lock again from the same view succeeds; any other view gets kHeld until the holder is
// destroyed.
VolumeLock MemoryDisk::LockVolume() {
    std::lock_guard lock(store_->mutex);
    if (!pin_ || !pin_->volume) return VolumeLock::kUnavailable;
    if (pin_->volume->lockedBy != nullptr && pin_->volume->lockedBy != this) return VolumeLock::kHeld;
    pin_->volume->lockedBy = this;
    return VolumeLock::kTaken;
}

}  // namespace tavrix::test
