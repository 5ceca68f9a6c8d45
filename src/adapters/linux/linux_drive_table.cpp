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
#include <mutex>
#include <sstream>

#include "block_device.h"
#include "drive_letters.h"
#include "fd_watch.h"
#include "linux_volume.h"
#include "mountinfo.h"
#include "mounted_volumes.h"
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

    const LinuxDrivePaths paths;
    std::mutex mutex;
    DriveLetters letters;  // under `mutex`
    bool loaded = false;   // under `mutex`
    int changeFd = -1;     // polled under `mutex`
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
    switch (v.kind) {
        case VolumeKind::kRemote: return DriveType::kRemote;
        case VolumeKind::kRam: return DriveType::kRamdisk;
        case VolumeKind::kSystemRoot: return DriveType::kFixed;
        case VolumeKind::kBlock: break;
    }
    const std::optional<BlockDevice> device = DeviceOf(sysfs, v);
    return device ? device->type : DriveType::kUnknown;
}

}  // namespace

LinuxDriveTable::LinuxDriveTable(LinuxDrivePaths paths) : state_(std::make_shared<State>(std::move(paths))) {}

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
    if (!device) return std::string();  // RAM and network volumes carry no label
    if (auto label = LabelFromUdevLinks(state_->paths.dev / "disk" / "by-label", *device)) return label;
    if (v->source.starts_with("/dev/")) {
        if (std::unique_ptr<Udisks> udisks = Udisks::Connect()) {
            if (std::optional<std::string> block = udisks->BlockObject(v->source)) {
                if (auto label = udisks->IdLabel(*block)) return label;
            }
        }
    }
    return ReadFsLabel(v->mountPoint).value_or("");
}

bool LinuxDriveTable::SetLabel(char letter, std::string_view label) {
    const std::optional<Volume> v = state_->Find(letter);
    if (!v) return false;
    if (v->source.starts_with("/dev/")) {
        if (std::unique_ptr<Udisks> udisks = Udisks::Connect()) {
            if (std::optional<std::string> block = udisks->BlockObject(v->source))
                return udisks->SetLabel(*block, label);
        }
    }
    int error = 0;
    return WriteFsLabel(v->mountPoint, label, error);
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
    VolumeTarget target{v->mountPoint, v->source, "", TypeOf(state_->paths.sysfs, *v)};
    if (const std::optional<BlockDevice> device = DeviceOf(state_->paths.sysfs, *v))
        target.diskNode = (state_->paths.dev / device->diskName).string();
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
    if (!watch) std::fprintf(stderr, "drives: cannot start the watch: %s\n", std::strerror(error));
    return watch;
}

}  // namespace tavrix
