#pragma once
// The udisks2 daemon on the system bus (sd-bus): what a desktop user may do to
// a removable disk without being root: read and set a label, unmount, power
// the drive off or eject its medium.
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
    bool SetLabel(const std::string& block, std::string_view label);
    bool Unmount(const std::string& block);
    // Powers off the drive that holds `block` (USB disks: it can then be pulled).
    bool PowerOffDrive(const std::string& block);
    // Ejects the medium of the drive that holds `block` (optical drives).
    bool EjectDrive(const std::string& block);

private:
    explicit Udisks(sd_bus* bus) : bus_(bus) {}
    std::optional<std::string> DriveOf(const std::string& block);
    bool CallWithNoOptions(const std::string& object, const char* interface, const char* method);

    sd_bus* bus_;
};

}  // namespace tavrix
