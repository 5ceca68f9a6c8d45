#include "linux_drive_table.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "block_device.h"
#include "drive_letters.h"
#include "fd_watch.h"
#include "linux_volume.h"
#include "mountinfo.h"
#include "mounted_volumes.h"
#include "request_thread.h"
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
    std::map<std::string, std::string> labelsAfterUnmount;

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

// The label as udisks2 or the file system tells it; may wait on the bus or the disk.
std::string LookUpLabel(const Volume& v) {
    if (v.source.starts_with("/dev/")) {
        if (std::unique_ptr<Udisks> udisks = Udisks::Connect()) {
            if (std::optional<std::string> block = udisks->BlockObject(v.source)) {
                if (auto label = udisks->IdLabel(*block)) return *label;
            }
        }
    }
    return ReadFsLabel(v.mountPoint).value_or("");
}

// Writes the label now where the file system takes it while mounted; where
// it does not (FAT), keeps it for the eject sequence, which writes it after
// the unmount through udisks2 or, for FAT, dosfstools. false when neither way
// is open. May wait on the bus or the disk.
bool WriteLabel(LinuxDriveTable::State& state, const Volume& v, const std::string& label) {
    std::unique_ptr<Udisks> udisks = v.source.starts_with("/dev/") ? Udisks::Connect() : nullptr;
    const std::optional<std::string> block = udisks ? udisks->BlockObject(v.source) : std::nullopt;
    int error = 0;
    const bool written = block ? udisks->SetLabel(*block, label) : WriteFsLabel(v.mountPoint, label, error);
    const bool later = !written && (block || ((v.fsType == "vfat" || v.fsType == "msdos") && DeviceNumber(v)));
    std::lock_guard lock(state.mutex);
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
        : state_(std::move(state)), watch_(std::move(watch)) {
        std::lock_guard lock(state_->watchMutex);
        id_ = state_->nextWatch++;
        state_->labelWatches.emplace(id_, std::move(notify));
    }
    ~LabelWatch() override {
        watch_.reset();
        // Under the lock: a label notice under way ends first, none comes after.
        std::lock_guard lock(state_->watchMutex);
        state_->labelWatches.erase(id_);
    }

private:
    std::shared_ptr<LinuxDriveTable::State> state_;
    std::unique_ptr<FdWatch> watch_;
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
    if (!state_->Watched()) {
        std::string label = LookUpLabel(*v);
        std::lock_guard lock(state_->mutex);
        return state_->labels.emplace(key, std::move(label)).first->second;
    }
    // Watched, so the label can follow as a notice: the caller does not wait.
    {
        std::lock_guard lock(state_->mutex);
        state_->lookingUp.insert(key);
    }
    requests_->Post(RequestThread::Kind::kLookup, [state = state_, volume = *v] {
        std::string label = LookUpLabel(volume);
        const bool some = !label.empty();
        {
            std::lock_guard lock(state->mutex);
            state->lookingUp.erase(volume.Key());
            state->labels.emplace(volume.Key(), std::move(label));  // a label written meanwhile stays
        }
        if (!some) return;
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
        if (auto node = state_->labelsAfterUnmount.extract(v->Key())) target.label = std::move(node.mapped());
    }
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
