#pragma once
// The udisks2 daemon on the system bus (sd-bus): what a desktop user may do to
// a removable disk without being root: read and set a label, unmount, power the drive off, eject its medium or detach a disk image.
//
// Design notes. A connection lives for one request of the drive table, so no
// state crosses threads and a daemon restarted in between is no matter.
// Calls time out after a few seconds instead of hanging on a stuck bus, and
// ask for no interactive authorisation (a dialog could not be answered in
// that time). When there is no system bus, as in CI or a container, or no
// udisks2 on it, that is said once per process on standard error; every
// other failed call leaves one line there.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;

namespace tavrix {

// The system's error number for a udisks2 error reply (its D-Bus error name
// and text): EBUSY for a busy device, EACCES for a refusal, EIO otherwise.
int UdisksErrno(std::string_view name, std::string_view message);

class Udisks {
public:
    // nullptr when there is no system bus or udisks2 does not run on it.
    static std::unique_ptr<Udisks> Connect();
    ~Udisks();
    Udisks(const Udisks&) = delete;
    Udisks& operator=(const Udisks&) = delete;

    // The object of the block device whose node is `device` ("/dev/sdb1").
    std::optional<std::string> BlockObject(const std::string& device);
    std::optional<std::string> IdLabel(const std::string& block);
    // Whether udev has probed the block yet: until then IdLabel is empty
    // whatever the file system holds. nullopt when it cannot be asked.
    std::optional<bool> Probed(const std::string& block);
    // The file system's type as probed ("vfat"); empty when not known.
    std::string IdType(const std::string& block);
    bool SetLabel(const std::string& block, std::string_view label);
    // 0 when done, else the system's error number.
    int Unmount(const std::string& block);
    // Powers off the drive that holds `block` (USB disks: it can then be pulled).
    bool PowerOffDrive(const std::string& block);
    // Ejects the medium of the drive that holds `block` (optical drives).
    bool EjectDrive(const std::string& block);
    // The loop device that holds `block` (itself, or the disk image it is a
    // partition of); nullopt for a block of a real drive.
    std::optional<std::string> LoopOf(const std::string& block);
    // Detaches loop device `loop` from its image.
    bool DeleteLoop(const std::string& loop);

private:
    explicit Udisks(sd_bus* bus) : bus_(bus) {}
    std::optional<std::string> DriveOf(const std::string& block);
    std::optional<std::string> StringProperty(const std::string& object, const char* interface, const char* name);
    bool IsLoop(const std::string& block);
    int CallWithNoOptions(const std::string& object, const char* interface, const char* method);

    sd_bus* bus_;
};

}  // namespace tavrix
