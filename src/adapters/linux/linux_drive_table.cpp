#include "linux_drive_table.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "block_device.h"
#include "drive_letters.h"
#include "fat_label.h"
#include "fd_watch.h"
#include "linux_volume.h"
#include "mountinfo.h"
#include "mounted_volumes.h"
#include "request_thread.h"
#include "udisks_automount.h"
#include "udisks_client.h"
#include "volume_label.h"
#include "volume_notices.h"

namespace tavrix {
namespace fs = std::filesystem;

struct LinuxDriveTable::State {
    explicit State(LinuxDrivePaths p) : paths(std::move(p)) {
        changeFd = ::open(paths.mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
        struct statfs st;
        // Only the kernel's own file tells of changes; any other is read anew each time.
        if (changeFd >= 0 && (::fstatfs(changeFd, &st) != 0 || st.f_type != PROC_SUPER_MAGIC)) {
            ::close(changeFd);
            changeFd = -1;
        }
    }
    ~State() {
        if (changeFd >= 0) ::close(changeFd);
    }

    // The volume of `letter` as the mount table has it now.
    std::optional<Volume> Find(char letter) {
        std::lock_guard lock(mutex);
        Refresh(false);
        const Volume* volume = letters.Find(letter);
        return volume ? std::optional<Volume>(*volume) : std::nullopt;
    }

    // Reads the mount table again when it changed (or always, `force`). Holds `mutex`.
    void Refresh(bool force) {
        bool changed = force || !loaded || changeFd < 0;
        if (!changed) {
            pollfd p{changeFd, POLLPRI, 0};
            changed = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
        }
        if (!changed) return;
        std::ifstream in(paths.mountinfo, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        letters.Update(SelectVolumes(ParseMountInfo(text.str())));
        loaded = true;
    }

    // The letter whose volume has `key` now; 0 when none has.
    char LetterOfKey(const std::string& key) {
        std::lock_guard lock(mutex);
        Refresh(false);
        for (const auto& [letter, k] : letters.Keys())
            if (k == key) return letter;
        return 0;
    }

    // Takes the answer of a label lookup for the volume of `key`: a label, or
    // nullopt while the disk is not probed yet, which is asked again at the
    // next request, up to a few times. The label to show now.
    std::string Learn(const std::string& key, std::optional<std::string> label) {
        constexpr int kLookupsPerVolume = 3;
        std::lock_guard lock(mutex);
        lookingUp.erase(key);
        if (!label && ++unprobedLookups[key] < kLookupsPerVolume) return std::string();
        // A label written meanwhile stays.
        return labels.emplace(key, label.value_or(std::string())).first->second;
    }

    // Tells every watch that the label of `letter`'s volume is known now.
    void NotifyLabel(char letter) {
        const VolumeNotice notice{true, 1u << (letter - 'A'), 0, true};
        std::lock_guard lock(watchMutex);
        for (const auto& [id, notify] : labelWatches) notify(notice);
    }
    bool Watched() {
        std::lock_guard lock(watchMutex);
        return !labelWatches.empty();
    }

    const LinuxDrivePaths paths;
    std::mutex mutex;
    DriveLetters letters;  // under `mutex`
    bool loaded = false;   // under `mutex`
    int changeFd = -1;     // polled under `mutex`
    // By volume key, under `mutex`: labels learned or written, lookups under
    // way, labels to write once the volume is unmounted.
    std::map<std::string, std::string> labels;
    std::set<std::string> lookingUp;
    std::map<std::string, int> unprobedLookups;
    std::map<std::string, std::string> labelsAfterUnmount;
    std::set<std::string> fatVolumes;  // found FAT when a label was set (a bare fuseblk: by udisks2)

    // The watches that take label notices; a table with one answers label
    // requests at once and does the slow part on its request thread.
    std::mutex watchMutex;
    std::map<int, std::function<void(const VolumeNotice&)>> labelWatches;  // under watchMutex
    int nextWatch = 0;                                                     // under watchMutex
};

namespace {

// The block device behind a volume; btrfs reports an unnamed device number
// in the mount table, its source names the real one.
std::optional<dev_t> DeviceNumber(const Volume& v) {
    if (v.kind != VolumeKind::kBlock) return std::nullopt;
    if (v.major != 0) return makedev(v.major, v.minor);
    struct stat st;
    if (::stat(v.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    return std::nullopt;
}

std::optional<BlockDevice> DeviceOf(const fs::path& sysfs, const Volume& v) {
    const std::optional<dev_t> number = DeviceNumber(v);
    if (!number) return std::nullopt;
    return DescribeBlockDevice(sysfs, ::major(*number), ::minor(*number));
}

DriveType TypeOf(const fs::path& sysfs, const Volume& v) {
    if (v.kind == VolumeKind::kSystemRoot) return DriveType::kFixed;
    const std::optional<BlockDevice> device = DeviceOf(sysfs, v);
    return device ? device->type : DriveType::kUnknown;
}

// The label as udisks2 or the file system tells it; nullopt while udev has
// not probed the disk, when udisks2 has no label yet whatever the disk
// holds. May wait on the bus or the disk.
std::optional<std::string> LookUpLabel(const Volume& v) {
    bool unprobed = false;
    if (v.source.starts_with("/dev/")) {
        if (std::unique_ptr<Udisks> udisks = Udisks::Connect()) {
            if (std::optional<std::string> block = udisks->BlockObject(v.source)) {
                const std::optional<std::string> label = udisks->IdLabel(*block);
                if (label && !label->empty()) return label;
                const std::optional<bool> probed = udisks->Probed(*block);
                if (label && probed == true) return label;
                unprobed = probed == false;
            }
        }
    }
    if (std::optional<std::string> own = ReadFsLabel(v.mountPoint)) return own;
    if (unprobed) return std::nullopt;
    return std::string();
}

// A lookup on the request thread, which may wait a little for udev's probe
// of a disk just plugged.
std::optional<std::string> LookUpLabelPatiently(const Volume& v) {
    constexpr int kTries = 4;
    constexpr auto kPause = std::chrono::milliseconds(400);
    for (int i = 1;; ++i) {
        std::optional<std::string> label = LookUpLabel(v);
        if (label || i == kTries) return label;
        std::this_thread::sleep_for(kPause);
    }
}

// Whether the volume is FAT, which takes a label only unmounted. A bare
// fuseblk mount is asked of udisks2; without it, that is said once.
bool IsFatVolume(const Volume& v, Udisks* udisks, const std::optional<std::string>& block) {
    if (IsFatMount(v.fsType)) return true;
    if (v.fsType != "fuseblk") return false;
    if (udisks && block) return udisks->IdType(*block) == "vfat";
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "label: the FUSE file system of %s is of a kind unknown without udisks2; its label is "
                     "left as it is\n", v.source.c_str());
    return false;
}

// Writes the label now where the file system takes it while mounted; where
// it does not (FAT), keeps it for the eject sequence, which writes it after
// the unmount through udisks2 or, for FAT, dosfstools. A label udisks2
// refuses is written the way it is without udisks2 where the tool runs as
// root. false when no way is open. May wait on the bus or the disk.
bool WriteLabel(LinuxDriveTable::State& state, const Volume& v, const std::string& label) {
    std::unique_ptr<Udisks> udisks = v.source.starts_with("/dev/") ? Udisks::Connect() : nullptr;
    const std::optional<std::string> block = udisks ? udisks->BlockObject(v.source) : std::nullopt;
    const bool fat = IsFatVolume(v, udisks.get(), block);
    int error = 0;
    bool written = block && udisks->SetLabel(*block, label);
    if (!written && !fat && (!block || ::geteuid() == 0)) written = WriteFsLabel(v.mountPoint, label, error);
    const bool later = !written && (block || (fat && DeviceNumber(v)));
    std::lock_guard lock(state.mutex);
    if (fat) state.fatVolumes.insert(v.Key());
    if (written) {
        state.labels[v.Key()] = label;
        state.labelsAfterUnmount.erase(v.Key());
    } else if (later) {
        state.labelsAfterUnmount[v.Key()] = label;
    }
    return written || later;
}

// A watch of the mount table that also takes the label notices while it lives.
class LabelWatch final : public DriveWatch {
public:
    LabelWatch(std::shared_ptr<LinuxDriveTable::State> state, std::unique_ptr<FdWatch> watch,
               std::function<void(const VolumeNotice&)> notify)
        : state_(std::move(state)), watch_(std::move(watch)), automount_(UdisksAutomount::Start()) {
        std::lock_guard lock(state_->watchMutex);
        id_ = state_->nextWatch++;
        state_->labelWatches.emplace(id_, std::move(notify));
    }
    ~LabelWatch() override {
        automount_.reset();
        watch_.reset();
        // Under the lock: a label notice under way ends first, none comes after.
        std::lock_guard lock(state_->watchMutex);
        state_->labelWatches.erase(id_);
    }

private:
    std::shared_ptr<LinuxDriveTable::State> state_;
    std::unique_ptr<FdWatch> watch_;
    // A disk plugged where nothing mounts it is mounted, and so comes to the
    // watch as any other.
    std::unique_ptr<UdisksAutomount> automount_;
    int id_ = 0;
};

}  // namespace

LinuxDriveTable::LinuxDriveTable(LinuxDrivePaths paths)
    : state_(std::make_shared<State>(std::move(paths))), requests_(std::make_unique<RequestThread>()) {}

LinuxDriveTable::~LinuxDriveTable() = default;

std::vector<char> LinuxDriveTable::Letters() {
    std::lock_guard lock(state_->mutex);
    state_->Refresh(false);
    return state_->letters.Letters();
}

std::optional<fs::path> LinuxDriveTable::RootFolder(char letter) {
    const std::optional<Volume> v = state_->Find(letter);
    if (!v) return std::nullopt;
    return fs::path(v->mountPoint);
}

DriveType LinuxDriveTable::Type(char letter) {
    const std::optional<Volume> v = state_->Find(letter);
    return v ? TypeOf(state_->paths.sysfs, *v) : DriveType::kNoRootDir;
}

std::optional<std::string> LinuxDriveTable::Label(char letter) {
    const std::optional<Volume> v = state_->Find(letter);
    if (!v) return std::nullopt;
    const std::optional<dev_t> device = DeviceNumber(*v);
    if (!device) return std::string();  // the system volume of a container carries no label
    if (auto label = LabelFromUdevLinks(state_->paths.dev / "disk" / "by-label", *device)) return label;
    const std::string key = v->Key();
    {
        std::lock_guard lock(state_->mutex);
        if (const auto known = state_->labels.find(key); known != state_->labels.end()) return known->second;
        if (state_->lookingUp.contains(key)) return std::string();
    }
    if (!state_->Watched()) return state_->Learn(key, LookUpLabel(*v));
    // Watched, so the label can follow as a notice: the caller does not wait.
    {
        std::lock_guard lock(state_->mutex);
        state_->lookingUp.insert(key);
    }
    requests_->Post(RequestThread::Kind::kLookup, [state = state_, volume = *v] {
        if (state->Learn(volume.Key(), LookUpLabelPatiently(volume)).empty()) return;
        if (const char letter = state->LetterOfKey(volume.Key())) state->NotifyLabel(letter);
    });
    return std::string();
}

bool LinuxDriveTable::SetLabel(char letter, std::string_view label) {
    const std::optional<Volume> v = state_->Find(letter);
    if (!v || !DeviceNumber(*v)) return false;
    if (!state_->Watched()) return WriteLabel(*state_, *v, std::string(label));
    // Written in the background: a write is never dropped, and the eject
    // sequence waits for it.
    requests_->Post(RequestThread::Kind::kWrite,
                     [state = state_, volume = *v, text = std::string(label)] { WriteLabel(*state, volume, text); });
    return true;
}

std::optional<std::uint64_t> LinuxDriveTable::TotalBytes(char letter) {
    const std::optional<Volume> v = state_->Find(letter);
    struct statvfs st;
    if (!v || ::statvfs(v->mountPoint.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

std::unique_ptr<VolumeHandle> LinuxDriveTable::OpenVolume(char letter, int& error) {
    const std::optional<Volume> v = state_->Find(letter);
    if (!v) {
        error = ENOENT;
        return nullptr;
    }
    VolumeTarget target;
    target.mountPoint = v->mountPoint;
    target.source = v->source;
    target.type = TypeOf(state_->paths.sysfs, *v);
    if (const std::optional<BlockDevice> device = DeviceOf(state_->paths.sysfs, *v))
        target.diskNode = (state_->paths.dev / device->diskName).string();
    target.device = DeviceNumber(*v).value_or(0);
    target.fsType = v->fsType;
    requests_->Settle();  // a label written in the background is written, or waits for the unmount
    {
        std::lock_guard lock(state_->mutex);
        target.fat = state_->fatVolumes.contains(v->Key());
        if (auto node = state_->labelsAfterUnmount.extract(v->Key())) target.label = std::move(node.mapped());
        if (const auto known = state_->labels.find(v->Key()); known != state_->labels.end())
            target.knownLabel = known->second;
    }
    if (target.knownLabel.empty() && target.device != 0)
        target.knownLabel = LabelFromUdevLinks(state_->paths.dev / "disk" / "by-label", target.device).value_or("");
    const int fd = ::open(v->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<LinuxVolume>(std::move(target), fd);
}

std::unique_ptr<DriveWatch> LinuxDriveTable::Watch(std::function<void(const VolumeNotice&)> notify) {
    const int fd = ::open(state_->paths.mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "drives: cannot watch %s: %s\n", state_->paths.mountinfo.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The letters are taken after the descriptor is open, so a change in
    // between still wakes the watch.
    LetterKeys before;
    {
        std::lock_guard lock(state_->mutex);
        state_->Refresh(true);
        before = state_->letters.Keys();
    }
    std::function<void(const VolumeNotice&)> notifyLabels = notify;
    auto onChange = [state = state_, before = std::move(before), notify = std::move(notify)](int) mutable {
        LetterKeys after;
        {
            std::lock_guard lock(state->mutex);
            state->Refresh(true);
            after = state->letters.Keys();
        }
        // Outside the lock: the receiver may ask the table about the volume.
        for (const VolumeNotice& notice : NoticesBetween(before, after)) notify(notice);
        before = std::move(after);
    };
    int error = 0;
    std::unique_ptr<FdWatch> watch = FdWatch::Start(fd, POLLPRI, std::move(onChange), error);
    if (!watch) {
        std::fprintf(stderr, "drives: cannot start the watch: %s\n", std::strerror(error));
        return nullptr;
    }
    return std::make_unique<LabelWatch>(state_, std::move(watch), notifyLabels);
}

}  // namespace tavrix
