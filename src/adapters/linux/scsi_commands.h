#pragma once
// The two SCSI commands of an eject, sent through the kernel's SG_IO request
// on an open disk device (USB sticks and card readers speak SCSI), and the
// CD-ROM eject request.

namespace tavrix {

enum class ScsiOutcome {
    kDone,
    kNotScsi,      // the device takes no SCSI commands (NVMe, loop, ...)
    kUnsupported,  // the device refused the command as unknown to it
    kFailed,       // `error` tells why
};

// PREVENT ALLOW MEDIUM REMOVAL with "allow".
ScsiOutcome AllowMediumRemoval(int fd, int& error);
// START STOP UNIT with "load/eject" and "stop": ejects the medium, or makes
// the drive ready to be pulled.
ScsiOutcome StartStopUnitEject(int fd, int& error);
// CDROMEJECT; false with `error` set when refused.
bool CdromEject(int fd, int& error);

}  // namespace tavrix
