#include "linux_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "desktop_notice.h"
#include "fat_label.h"
#include "scsi_commands.h"
#include "udisks_client.h"

namespace tavrix {

// udisks2 and the object of the volume's device, when it runs and knows it.
struct LinuxVolume::UdisksVolume {
    std::unique_ptr<Udisks> udisks;
    std::string block;
};

namespace {

using UdisksVolume = LinuxVolume::UdisksVolume;

std::optional<UdisksVolume> ReachUdisks(const std::string& source) {
    if (!source.starts_with("/dev/")) return std::nullopt;
    std::unique_ptr<Udisks> udisks = Udisks::Connect();
    if (!udisks) return std::nullopt;
    std::optional<std::string> block = udisks->BlockObject(source);
    if (!block) return std::nullopt;
    return UdisksVolume{std::move(udisks), std::move(*block)};
}

}  // namespace

LinuxVolume::~LinuxVolume() { ReleaseMountPoint(); }

bool LinuxVolume::Fail(int error) {
    error_ = error;
    return false;
}

bool LinuxVolume::ReleaseMountPoint() {
    const int fd = std::exchange(mountFd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

bool LinuxVolume::Lock() { return ::syncfs(mountFd_) == 0 || Fail(errno); }

bool LinuxVolume::Dismount() {
    ReleaseMountPoint();
    std::optional<UdisksVolume> u = ReachUdisks(target_.source);
    const int error = u ? u->udisks->Unmount(u->block) : ::umount2(target_.mountPoint.c_str(), 0) == 0 ? 0 : errno;
    const bool done = error == 0 || Fail(error);
    if (done && target_.label) WriteLabelUnmounted(u ? &*u : nullptr);
    return done;
}

void LinuxVolume::WriteLabelUnmounted(UdisksVolume* u) {
    // Root may write what udisks2 refused (polkit, or a helper it lacks).
    if (u && (u->udisks->SetLabel(u->block, *target_.label) || ::geteuid() != 0)) return;
    if (!(target_.fat || IsFatMount(target_.fsType)) || target_.device == 0) return;
    // Exclusive: fails while anyone has it mounted, and keeps it unmounted.
    const int fd = ::open(target_.source.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "label: cannot open %s: %s\n", target_.source.c_str(), std::strerror(errno));
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == target_.device) {
        WriteFatLabel(fd, *target_.label);
    } else {
        std::fprintf(stderr, "label: %s is another device now\n", target_.source.c_str());
    }
    ::close(fd);
}

int LinuxVolume::OpenDisk() {
    // Some SCSI commands need the device open for writing; a reader may still
    // send the rest.
    int fd = ::open(target_.diskNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(target_.diskNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) error_ = errno;
    return fd;
}

bool LinuxVolume::AllowRemoval() {
    if (target_.diskNode.empty()) return true;  // no medium to hold in
    const int fd = OpenDisk();
    if (fd < 0) {
        // A user who may not open the disk leaves this to udisks2's power-off.
        if ((error_ == EACCES || error_ == EPERM) && Udisks::Connect()) return true;
        return false;
    }
    int error = 0;
    const ScsiOutcome outcome = AllowMediumRemoval(fd, error);
    ::close(fd);
    return outcome != ScsiOutcome::kFailed || Fail(error);
}

bool LinuxVolume::Eject() {
    if (std::optional<UdisksVolume> u = ReachUdisks(target_.source)) {
        // A disk image has no drive: it is done with once detached.
        if (const std::optional<std::string> loop = u->udisks->LoopOf(u->block))
            return u->udisks->DeleteLoop(*loop) || Fail(EIO);
        const bool ok = target_.type == DriveType::kCdrom ? u->udisks->EjectDrive(u->block)
                                                          : u->udisks->PowerOffDrive(u->block);
        return ok || Fail(EIO);
    }
    if (target_.diskNode.empty()) return Fail(EOPNOTSUPP);  // nothing to eject
    const int fd = OpenDisk();
    if (fd < 0) return false;
    int error = 0;
    bool ok = false;
    if (target_.type == DriveType::kCdrom) {
        ok = CdromEject(fd, error);
    } else {
        const ScsiOutcome outcome = StartStopUnitEject(fd, error);
        ok = outcome == ScsiOutcome::kDone;
        if (outcome == ScsiOutcome::kUnsupported) error = EOPNOTSUPP;
    }
    ::close(fd);
    return ok || Fail(error);
}

void LinuxVolume::TellRemovable(std::string_view serial) {
    NotifySafeToRemove(target_.label.value_or(target_.knownLabel), serial);
}

bool LinuxVolume::Close() { return ReleaseMountPoint() || Fail(errno); }

}  // namespace tavrix
