#pragma once
// A FAT32 image made for one test and mounted read-write through fusefat
// (FUSE: a kernel may lack vfat), then unmounted and checked with fsck.vfat.
// Mounting needs fusefat, dosfstools and /dev/fuse (as root, or with
// fusermount); where the image cannot be mounted, CannotMount() says why and
// the test skips with that reason, or fails where TAVRIX_REQUIRE_FAT=1 says
// the machine is meant to mount it:
//
//     FatImage fat(temp.path() / "fat");
//     TAVRIX_SKIP_UNLESS_FAT(fat.CannotMount());
//     ... use fat.root() ...
//     const FatCheck check = fat.Check();
//     EXPECT_TRUE(check.clean) << check.output;
//
// fusefat 0.1a, not the code under test, cannot: hold names outside ASCII,
// resolve 8.3 short names, make symbolic links or FIFOs, write a file that
// holds data through an opening that has read it (the write lands elsewhere
// or nowhere), nor through one that truncated it (its clusters are lost,
// which fsck reports). It matches names without letter case, as FAT does.
//
// fusefat runs in the foreground as a child of the test, single-threaded,
// and gets SIGTERM (and unmounts) should the thread that made the image end
// first, so that a killed test leaves no mount behind either.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tavrix::test {

struct FatCheck {
    bool clean = false;
    std::string output;  // fsck.vfat's, or why it could not run
};

class FatImage {
public:
    // 80,000 clusters of 512 bytes: FAT32 needs at least 65,525.
    static constexpr std::uint64_t kDefaultBytes = 40ULL << 20;

    // Makes `folder` (new or empty) with a sparse FAT32 image of `bytes` in
    // it, and mounts the image on `folder`/"root".
    explicit FatImage(const std::filesystem::path& folder, std::uint64_t bytes = kDefaultBytes);
    // Unmounts (lazily when something still holds the volume) and ends fusefat.
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    bool mounted() const { return mounted_; }
    // Why the image could not be mounted at first; empty when it was.
    const std::string& CannotMount() const { return cannotMount_; }
    // Why the last unmount or check failed.
    const std::string& error() const { return error_; }
    // The mount point: the volume's root while mounted.
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& image() const { return image_; }
    // fusefat's own output (it talks a lot).
    const std::filesystem::path& log() const { return log_; }

    // Unmounts and waits until fusefat has written the image and ended;
    // false (error() says why) while something holds the volume open.
    bool Unmount();
    // Takes the volume out of the tree at once even while it is held open,
    // as a desktop does with a stick pulled out; fusefat ends once the last
    // holder lets go, and Check() waits for that.
    bool Detach();
    // Unmounts when still mounted, waits for fusefat to end, and checks the
    // image with fsck.vfat -n (which changes nothing).
    FatCheck Check();

private:
    bool WaitForDaemon(std::chrono::milliseconds patience);
    void Mount(std::uint64_t bytes);

    std::filesystem::path root_;
    std::filesystem::path image_;
    std::filesystem::path log_;
    pid_t daemon_ = -1;  // fusefat, until it has ended and been waited for
    bool mounted_ = false;
    std::string cannotMount_;
    std::string error_;
};

// Whether TAVRIX_REQUIRE_FAT=1: a FAT image that cannot be mounted fails the
// test instead of skipping it.
bool FatRequired();

}  // namespace tavrix::test

// Skips the test with `why` (a reason; empty: go on), or fails it where FAT
// is required. For a test's body or SetUp().
#define TAVRIX_SKIP_UNLESS_FAT(why)                                                                 \
    if (const std::string tavrix_fat_why = (why); tavrix_fat_why.empty()) {                         \
    } else if (::tavrix::test::FatRequired())                                                       \
        FAIL() << "TAVRIX_REQUIRE_FAT=1, but no FAT image can be mounted here: " << tavrix_fat_why; \
    else                                                                                            \
        GTEST_SKIP() << "no FAT image can be mounted here: " << tavrix_fat_why
