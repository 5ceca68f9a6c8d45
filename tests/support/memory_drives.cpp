/*
 * Simulates drive letters in a shared MemoryStore: one slot per letter from A to Z, the last
 * volume ejected from each letter, a log of the steps called, the steps set to fail with their
 * error codes, and the notice channels. Store turns a MemoryVolume description into a live volume
 * for Plug and Edit, and Snapshot turns a live volume back into a description for Pull, Volume,
 * Ejected and Edit. Plugging, pulling and ejecting announce arrivals and removals to each live
 * channel. Watch starts each channel on its own thread, and WaitForNotices blocks until every
 * channel has delivered what it holds.
 */
#include "support/memory_drives.h"

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "ports/device_path.h"
#include "support/memory_store.h"

namespace tavrix::test {
namespace {

using Kind = MemoryEntry::Kind;

// The folders a relative path passes through, outermost first ("a", "a/b" for "a/b/c").
std::vector<std::string> FoldersAbove(const std::string& path) {
    std::vector<std::string> folders;
    // Each slash ends one folder, so a path with no slash has no folders above it.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders.push_back(path.substr(0, slash));
    return folders;
}

bool IsDiskPath(const std::string& path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        // The last name runs from start to the end, because substr with npos takes the rest of the
        // string.
        if (!IsSafeName(std::string_view(path).substr(start, end - start))) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Folders above each path are made implicitly, so File("a/b", ...) alone creates folder "a". Store
// throws when a name fails IsSafeName or a path runs through an entry that is not a folder. Files
// get their own byte string and links keep their target, while folders and FIFOs keep only their
// kind.
std::shared_ptr<PluggedVolume> Store(const MemoryVolume& volume, std::uint64_t serial) {
    auto plugged = std::make_shared<PluggedVolume>();
    plugged->serial = serial;
    plugged->type = volume.type;
    plugged->totalBytes = volume.totalBytes;
    plugged->label = volume.label;
    for (const auto& [path, entry] : volume.entries) {
        if (!IsDiskPath(path)) throw std::invalid_argument("no path on a disk: " + path);
        for (const std::string& folder : FoldersAbove(path)) {
            auto it = volume.entries.find(folder);
            if (it != volume.entries.end() && it->second.kind != Kind::kFolder)
                throw std::invalid_argument("not a folder: " + folder);
            plugged->entries[folder].kind = Kind::kFolder;
        }
        StoredEntry& stored = plugged->entries[path];
        stored.kind = entry.kind;
        if (entry.kind == Kind::kFile) stored.bytes = std::make_shared<std::string>(entry.content);
        if (entry.kind == Kind::kLink) stored.target = entry.content;
    }
    return plugged;
}

MemoryVolume Snapshot(const PluggedVolume& plugged) {
    MemoryVolume volume;
    volume.type = plugged.type;
    volume.totalBytes = plugged.totalBytes;
    volume.label = plugged.label;
    for (const auto& [path, stored] : plugged.entries) {
        MemoryEntry& entry = volume.entries[path];
        entry.kind = stored.kind;
        // The content is copied out, so the description shares no bytes with the live volume.
        if (stored.kind == Kind::kFile) entry.content = *stored.bytes;
        if (stored.kind == Kind::kLink) entry.content = stored.target;
    }
    return volume;
}

// The eject sequence on the volume that had the letter when it was opened.
class MemoryVolumeHandle final : public VolumeHandle {
public:
    MemoryVolumeHandle(std::shared_ptr<MemoryStore> store, std::shared_ptr<PluggedVolume> volume, char letter)
        : store_(std::move(store)), volume_(std::move(volume)), letter_(letter) {}

    // Each step is logged by name and fails with the error code that FailStep set for that name.
    bool Lock() override { return Step("lock"); }
    bool Dismount() override { return Step("dismount"); }
    bool AllowRemoval() override { return Step("allow removal"); }
    bool Close() override { return Step("close"); }
    // This is only logged and never fails.
    void TellRemovable(std::string_view serial) override {
        std::lock_guard lock(store_->mutex);
        store_->calls.push_back("removable [" + std::string(serial) + "]");
    }
    int LastError() const override {
        std::lock_guard lock(store_->mutex);
        return error_;
    }

    // The step is logged and may fail before the volume is checked. On success the volume is
    // unplugged, which stops its open files from working; it becomes the letter's ejected volume,
    // its slot is emptied and its removal is announced.
    bool Eject() override {
        std::lock_guard lock(store_->mutex);
        if (!StepLocked("eject")) return false;
        // Another volume under the letter by now is not this one's to take.
        if (store_->At(letter_) != volume_) {
            error_ = ENODEV;
            return false;
        }
        volume_->plugged = false;
        // letter_ came through UpperLetter in OpenVolume, so the index lies between 0 and 25.
        store_->ejected[static_cast<std::size_t>(letter_ - 'A')] = volume_;
        store_->slots[static_cast<std::size_t>(letter_ - 'A')].reset();
        store_->Announce(false, letter_);
        return true;
    }

private:
    bool Step(const std::string& name) {
        std::lock_guard lock(store_->mutex);
        return StepLocked(name);
    }
    // For callers that already hold the store's mutex, as Eject does; Step takes the mutex first.
    bool StepLocked(const std::string& name) {
        store_->calls.push_back(name);
        auto it = store_->failing.find(name);
        if (it == store_->failing.end()) return true;
        error_ = it->second;
        return false;
    }

    std::shared_ptr<MemoryStore> store_;
    std::shared_ptr<PluggedVolume> volume_;
    char letter_;
    int error_ = 0;  // under the store's mutex
};

// Runs the channel on a thread of its own from construction onward. Destruction stops the channel,
// dropping notices not yet delivered.
class MemoryWatch final : public DriveWatch {
public:
    MemoryWatch(std::shared_ptr<NoticeChannel> channel, std::function<void(const VolumeNotice&)> notify)
        : channel_(std::move(channel)),
          thread_([channel = channel_, notify = std::move(notify)] { channel->Run(notify); }) {}
    ~MemoryWatch() override {
        channel_->Stop();
        // Ended from its own receiver: the thread cannot wait for itself, and
        // holds the channel for as long as it runs.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

private:
    std::shared_ptr<NoticeChannel> channel_;
    std::thread thread_;
};

}  // namespace

// Lowercase ASCII letters map to uppercase; anything outside a–z and A–Z gives nullopt.
std::optional<char> UpperLetter(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return letter;
}

void NoticeChannel::Push(const VolumeNotice& notice) {
    std::lock_guard lock(mutex_);
    // After Stop nothing more is queued.
    if (stopped_) return;
    queue_.push_back(notice);
    changed_.notify_all();
}

// Delivers one notice at a time, in order. The lock is released around notify, so a slow receiver,
// or one that calls back in, does not block Push, Stop or WaitDelivered. delivering_ covers that
// gap, so WaitDelivered does not return while the queue is empty but a notice is still in hand.
void NoticeChannel::Run(const std::function<void(const VolumeNotice&)>& notify) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
        if (stopped_) return;
        const VolumeNotice notice = queue_.front();
        queue_.pop_front();
        delivering_ = true;
        lock.unlock();
        notify(notice);
        lock.lock();
        delivering_ = false;
        // Wakes WaitDelivered after each delivery.
        changed_.notify_all();
    }
}

void NoticeChannel::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
    changed_.notify_all();
}

void NoticeChannel::WaitDelivered() {
    std::unique_lock lock(mutex_);
    // This also returns once the channel has stopped, so waiting on a channel whose watch is gone
    // does not hang.
    changed_.wait(lock, [this] { return stopped_ || (queue_.empty() && !delivering_); });
}

std::shared_ptr<PluggedVolume> MemoryStore::At(char letter) const {
    const std::optional<char> upper = UpperLetter(letter);
    // Gives nullptr for a character that is not a letter and for a letter with no volume.
    return upper ? slots[static_cast<std::size_t>(*upper - 'A')] : nullptr;
}

// The mask carries the letter's bit, so 'C' gives 1 << 2 = 4. The notice goes to every live
// channel, and channels whose watch is gone are dropped. Every caller shown passes an uppercase
// letter and holds the store's mutex.
void MemoryStore::Announce(bool arrival, char letter) {
    const VolumeNotice notice{arrival, 1u << (letter - 'A'), 0};
    std::erase_if(channels, [&](const std::weak_ptr<NoticeChannel>& weak) {
        const std::shared_ptr<NoticeChannel> channel = weak.lock();
        if (channel) channel->Push(notice);
        return channel == nullptr;
    });
}

MemoryVolume& MemoryVolume::File(const std::string& path, std::string content) {
    // Each builder sets or replaces the entry at the path and returns the volume for chaining;
    // Store adds the folders above it at plug time.
    entries[path] = MemoryEntry{MemoryEntry::Kind::kFile, std::move(content)};
    return *this;
}

MemoryVolume& MemoryVolume::Folder(const std::string& path) {
    entries[path] = MemoryEntry{MemoryEntry::Kind::kFolder, {}};
    return *this;
}

MemoryVolume& MemoryVolume::Fifo(const std::string& path) {
    entries[path] = MemoryEntry{MemoryEntry::Kind::kFifo, {}};
    return *this;
}

MemoryVolume& MemoryVolume::Link(const std::string& path, std::string target) {
    entries[path] = MemoryEntry{MemoryEntry::Kind::kLink, std::move(target)};
    return *this;
}

std::map<std::string, std::string> MemoryVolume::Files() const {
    std::map<std::string, std::string> files;
    for (const auto& [path, entry] : entries)
        if (entry.kind == MemoryEntry::Kind::kFile) files[path] = entry.content;
    return files;
}

MemoryDrives::MemoryDrives() : store_(std::make_shared<MemoryStore>()) {}

MemoryDrives::~MemoryDrives() = default;

// Every plug takes a new serial, which also names the volume's root folder. A volume already on
// the letter is unplugged and its removal announced before the arrival, so watchers see it go out
// and then the new one come in.
void MemoryDrives::Plug(char letter, MemoryVolume volume) {
    const std::optional<char> upper = UpperLetter(letter);
    if (!upper) throw std::invalid_argument(std::string("no drive letter: ") + letter);
    std::lock_guard lock(store_->mutex);
    std::shared_ptr<PluggedVolume> plugged = Store(volume, ++store_->serials);
    std::shared_ptr<PluggedVolume>& slot = store_->slots[static_cast<std::size_t>(*upper - 'A')];
    if (slot) {
        slot->plugged = false;
        store_->Announce(false, *upper);
    }
    slot = std::move(plugged);
    store_->Announce(true, *upper);
}

// Leaves the letter's ejected volume as it was. The snapshot holds the content as it stood at
// removal, including writes made through open files.
std::optional<MemoryVolume> MemoryDrives::Pull(char letter) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    if (!volume) return std::nullopt;
    // At found a volume, so the letter is valid.
    const char upper = *UpperLetter(letter);
    volume->plugged = false;
    store_->slots[static_cast<std::size_t>(upper - 'A')].reset();
    store_->Announce(false, upper);
    return Snapshot(*volume);
}

std::optional<MemoryVolume> MemoryDrives::Volume(char letter) const {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    return volume ? std::optional<MemoryVolume>(Snapshot(*volume)) : std::nullopt;
}

std::optional<MemoryVolume> MemoryDrives::Ejected(char letter) const {
    std::lock_guard lock(store_->mutex);
    const std::optional<char> upper = UpperLetter(letter);
    if (!upper) return std::nullopt;
    const std::shared_ptr<PluggedVolume>& volume = store_->ejected[static_cast<std::size_t>(*upper - 'A')];
    return volume ? std::optional<MemoryVolume>(Snapshot(*volume)) : std::nullopt;
}

// change runs on a copy while the store's mutex is held. The copy is stored back into the same
// PluggedVolume, keeping its serial, plugged state and lock, so pins, handles and open files still
// refer to it. If Store's checks throw, the volume stays unchanged. Files get fresh byte strings,
// so handles opened before the edit keep the old bytes.
bool MemoryDrives::Edit(char letter, const std::function<void(MemoryVolume&)>& change) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    if (!volume) return false;
    MemoryVolume edited = Snapshot(*volume);
    change(edited);
    std::shared_ptr<PluggedVolume> stored = Store(edited, volume->serial);
    volume->type = stored->type;
    volume->totalBytes = stored->totalBytes;
    volume->label = stored->label;
    volume->entries = std::move(stored->entries);
    return true;
}

std::vector<std::string> MemoryDrives::Calls() const {
    std::lock_guard lock(store_->mutex);
    return store_->calls;
}

void MemoryDrives::FailStep(const std::string& step, int error) {
    std::lock_guard lock(store_->mutex);
    // The names that the code matches are "lock", "dismount", "allow removal", "close", "eject",
    // "open" and "label".
    store_->failing[step] = error;
}

void MemoryDrives::WaitForNotices() const {
    // Live channels are gathered under the store's mutex and waited on outside it, so a receiver
    // that calls back into the drives is not blocked by this wait.
    std::vector<std::shared_ptr<NoticeChannel>> live;
    {
        std::lock_guard lock(store_->mutex);
        for (const std::weak_ptr<NoticeChannel>& weak : store_->channels)
            if (std::shared_ptr<NoticeChannel> channel = weak.lock()) live.push_back(std::move(channel));
    }
    for (const std::shared_ptr<NoticeChannel>& channel : live) channel->WaitDelivered();
}

std::vector<char> MemoryDrives::Letters() {
    std::lock_guard lock(store_->mutex);
    std::vector<char> letters;
    // Only plugged letters are listed, in alphabetical order.
    for (std::size_t slot = 0; slot < store_->slots.size(); ++slot)
        if (store_->slots[slot]) letters.push_back(static_cast<char>('A' + slot));
    return letters;
}

std::optional<std::filesystem::path> MemoryDrives::RootFolder(char letter) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    if (!volume) return std::nullopt;
    // The path names the volume by its serial, so a replug under the same letter gives a different
    // path.
    return std::filesystem::path("/memory") / std::to_string(volume->serial);
}

DriveType MemoryDrives::Type(char letter) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    return volume ? volume->type : DriveType::kNoRootDir;
}

std::optional<std::string> MemoryDrives::Label(char letter) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    return volume ? volume->label : std::nullopt;
}

bool MemoryDrives::SetLabel(char letter, std::string_view label) {
    std::lock_guard lock(store_->mutex);
    // Logged as given, even when the call then fails because the letter is empty or a "label" step
    // is set to fail; the error code is not used.
    store_->calls.push_back(std::string("label ") + letter + ": [" + std::string(label) + "]");
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    if (!volume || store_->failing.contains("label")) return false;
    volume->label = std::string(label);
    return true;
}

std::optional<std::uint64_t> MemoryDrives::TotalBytes(char letter) {
    std::lock_guard lock(store_->mutex);
    const std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    return volume ? volume->totalBytes : std::nullopt;
}

std::unique_ptr<VolumeHandle> MemoryDrives::OpenVolume(char letter, int& error) {
    std::lock_guard lock(store_->mutex);
    // Logged as given, before the letter is checked. A failing "open" step takes precedence over a
    // missing volume, which gives ENOENT.
    store_->calls.push_back(std::string("open ") + letter + ":");
    if (auto it = store_->failing.find("open"); it != store_->failing.end()) {
        error = it->second;
        return nullptr;
    }
    std::shared_ptr<PluggedVolume> volume = store_->At(letter);
    if (!volume) {
        error = ENOENT;
        return nullptr;
    }
    // The handle is tied to the volume plugged now, and At already showed the letter is valid.
    return std::make_unique<MemoryVolumeHandle>(store_, std::move(volume), *UpperLetter(letter));
}

std::unique_ptr<DriveWatch> MemoryDrives::Watch(std::function<void(const VolumeNotice&)> notify) {
    // The store keeps only a weak reference, so once the returned watch is destroyed, Announce
    // drops the channel.
    auto channel = std::make_shared<NoticeChannel>();
    {
        std::lock_guard lock(store_->mutex);
        store_->channels.push_back(channel);
    }
    return std::make_unique<MemoryWatch>(std::move(channel), std::move(notify));
}

}  // namespace tavrix::test
