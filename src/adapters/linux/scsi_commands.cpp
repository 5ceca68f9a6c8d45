/*
 * Builds six-byte SCSI command blocks and sends each through SG_IO with no data transfer, a
 * 32-byte sense buffer and a ten-second limit. The kernel's answer becomes a ScsiOutcome, with
 * `error` set on failure. CdromEject uses the CD-ROM ioctl instead.
 */
#include "scsi_commands.h"

#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace tavrix {
namespace {

constexpr unsigned char kCheckCondition = 0x02;
constexpr unsigned char kIllegalRequest = 0x05;
constexpr unsigned kTimeoutMs = 10'000;

unsigned char SenseKey(const unsigned char* sense, unsigned length) {
    // With fewer than three sense bytes no key can be read. The 0 returned never equals
    // kIllegalRequest, so the caller ends in kFailed.
    if (length < 3) return 0;
    const unsigned char format = sense[0] & 0x7f;
    if (format == 0x72 || format == 0x73) return sense[1] & 0x0f;  // descriptor format
    return sense[2] & 0x0f;                                        // fixed format
}

ScsiOutcome Send(int fd, const unsigned char (&cdb)[6], int& error) {
    unsigned char sense[32] = {};
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = sizeof cdb;
    io.cmdp = const_cast<unsigned char*>(cdb);
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = kTimeoutMs;
    if (::ioctl(fd, SG_IO, &io) != 0) {
        error = errno;
        // The ioctl itself was refused. ENOTTY or EINVAL means the driver takes no SG_IO, which is
        // reported as kNotScsi rather than as a failure; errno is kept either way.
        return (errno == ENOTTY || errno == EINVAL) ? ScsiOutcome::kNotScsi : ScsiOutcome::kFailed;
    }
    if (io.status == 0 && io.host_status == 0 && (io.driver_status & 0x0f) == 0) return ScsiOutcome::kDone;
    // Only a CHECK CONDITION whose sense key is ILLEGAL REQUEST counts as unsupported. Any other
    // status that is not clean becomes a failure with EIO.
    if (io.status == kCheckCondition && SenseKey(sense, io.sb_len_wr) == kIllegalRequest)
        return ScsiOutcome::kUnsupported;
    error = EIO;
    return ScsiOutcome::kFailed;
}

}  // namespace

ScsiOutcome AllowMediumRemoval(int fd, int& error) {
    const unsigned char cdb[6] = {0x1e, 0, 0, 0, 0 /* allow */, 0};
    return Send(fd, cdb, error);
}

ScsiOutcome StartStopUnitEject(int fd, int& error) {
    const unsigned char cdb[6] = {0x1b, 0, 0, 0, 0x02 /* eject, stop */, 0};
    return Send(fd, cdb, error);
}

bool CdromEject(int fd, int& error) {
    if (::ioctl(fd, CDROMEJECT) == 0) return true;
    error = errno;
    return false;
}

}  // namespace tavrix
