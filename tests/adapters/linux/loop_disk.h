/*
 * Mounts a fresh 8 MiB ext4 image through a loop device for one test and undoes it on destruction.
 * The constructor runs truncate, mkfs.ext4 and losetup through the shell, then mounts the device
 * on a folder. When a step fails it stores a reason in error() and stops, leaving mounted() false.
 * The skip macro below reads both, so a test constructs the disk first and checks it with the
 * macro before use.
 */
#pragma once
// An ext4 image on a loop device, mounted for one test (root only).

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/proof_skip.h"

namespace tavrix::test {

class LoopDisk {
public:
    // The mount folder and the image file are both named after name inside folder, so two disks in
    // one folder need different names.
    LoopDisk(const std::filesystem::path& folder, const char* label, const std::string& name = "loop disk")
        : at_(folder / name) {
        const std::filesystem::path image = folder / (name + ".img");
        std::filesystem::create_directories(at_);
        if (std::system(("truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -L " + label + " '" +
                         image.string() + "' 2>/dev/null")
                            .c_str()) != 0) {
            error_ = "mkfs.ext4 failed (e2fsprogs missing?)";
            return;
        }
        FILE* out = ::popen(("losetup --find --show '" + image.string() + "' 2>/dev/null").c_str(), "r");
        char line[64] = {};
        if (out != nullptr) {
            // Keeps the first line of losetup's output, the device path, without its newline. An
            // empty result counts as failure.
            if (std::fgets(line, sizeof line, out) != nullptr) device_ = std::string(line, std::strcspn(line, "\n"));
            ::pclose(out);
        }
        if (device_.empty()) {
            error_ = "losetup failed";
            return;
        }
        // errno is read right after mount, before any other call can change it.
        mounted_ = ::mount(device_.c_str(), at_.c_str(), "ext4", 0, nullptr) == 0;
        if (!mounted_) error_ = std::string("mount: ") + std::strerror(errno);
    }
    ~LoopDisk() {
        ::umount2(at_.c_str(), MNT_DETACH);
        if (!device_.empty()) {
            // The loop device is released only if losetup gave one.
            [[maybe_unused]] const int rc = std::system(("losetup -d " + device_).c_str());
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& at() const { return at_; }

private:
    std::filesystem::path at_;
    std::string device_;
    bool mounted_ = false;
    std::string error_;
};

// The root check comes first, so a run without root skips with that reason before the mount state
// is looked at.
#define SKIP_UNLESS_LOOP_MOUNTED(disk)                                                        \
    if (::geteuid() != 0) TAVRIX_SKIP_PROOF("needs root for a loop device");                \
    if (!(disk).mounted()) TAVRIX_SKIP_PROOF("cannot mount a loop device here: " + (disk).error())


}  // namespace tavrix::test
