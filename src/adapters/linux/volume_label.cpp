/*
 * Reads a volume label from udev's by-label links, or from a mounted file system through the
 * kernel's label ioctls, and writes it the same way. Each ioctl opens the mount point as a
 * directory for that one request and closes it afterwards.
 */
#include "volume_label.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrix {
namespace fs = std::filesystem;
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DecodeUdevName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Only a backslash, then 'x', then two hex digits is decoded, to one byte: "My\x20Disk"
        // gives "My Disk". The i + 3 check makes sure both digits exist, and any other backslash
        // is copied as it is.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && HexDigit(name[i + 2]) >= 0 &&
            HexDigit(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(name[i + 2]) * 16 + HexDigit(name[i + 3])));
            // Together with the loop's ++i, this steps past all four characters of the escape.
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

std::optional<std::string> LabelFromUdevLinks(const fs::path& byLabel, dev_t device) {
    std::error_code ec;
    // The error_code overload does not throw: a missing directory yields no entries and so
    // nullopt. stat follows each link to its device node, and the first entry in directory order
    // whose st_rdev matches wins.
    for (const fs::directory_entry& link : fs::directory_iterator(byLabel, ec)) {
        struct stat st;
        if (::stat(link.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return DecodeUdevName(link.path().filename().string());
    }
    return std::nullopt;
}

std::optional<std::string> ReadFsLabel(const std::string& mountPoint) {
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char label[FSLABEL_MAX] = {};
    const int rc = ::ioctl(fd, FS_IOC_GETFSLABEL, label);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    // strnlen keeps the string within the buffer even if the kernel fills all FSLABEL_MAX bytes
    // without a terminator.
    return std::string(label, ::strnlen(label, sizeof label));
}

bool WriteFsLabel(const std::string& mountPoint, std::string_view label, int& error) {
    char buffer[FSLABEL_MAX] = {};
    // The zeroed buffer needs room for a terminator, so a label may have at most FSLABEL_MAX - 1
    // bytes; a longer one fails without opening anything.
    if (label.size() >= sizeof buffer) {
        error = EINVAL;
        return false;
    }
    label.copy(buffer, label.size());
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const int rc = ::ioctl(fd, FS_IOC_SETFSLABEL, buffer);
    // errno is saved before close, which could overwrite it.
    error = rc == 0 ? 0 : errno;
    ::close(fd);
    return rc == 0;
}

}  // namespace tavrix
