#pragma once
// A tmpfs mounted for one test, unmounted at the end if still mounted. Only
// root may mount: tests skip themselves when the mount fails.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tavrix::test {

class Tmpfs {
public:
    Tmpfs(const std::filesystem::path& at, const char* options) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ = ::mount("tavrix-test", at.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Unmount() {
        mounted_ = ::umount2(at_.c_str(), 0) != 0;
        return !mounted_;
    }
    // As a desktop does for a device that was pulled out: the mount leaves
    // the tree at once and lives on while something still holds it open.
    bool Detach() {
        mounted_ = ::umount2(at_.c_str(), MNT_DETACH) != 0;
        return !mounted_;
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace tavrix::test

#define SKIP_UNLESS_MOUNTED(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << (disk).error() << "); run as root"
