#include "emulated_drives.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>  // renameat2
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "fd_watch.h"
#include "volume_notices.h"

namespace tavrix {
namespace fs = std::filesystem;

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::vector<char> EntryLetters(const fs::path& folder) {
    std::vector<char> letters;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 2 && name[1] == ':') {
            const char letter = Upper(name[0]);
            if (letter >= 'A' && letter <= 'Z') letters.push_back(letter);
        }
    }
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    return letters;
}

// Letter -> the folder its entry leads to (device and inode; empty for a
// dangling link), so that an entry pointed at another folder in one step
// ("ln -sfn") reads as one volume leaving and another arriving. The entry is
// the one Entry() takes, "e:" before "E:"; one removed since the listing is
// left out, as gone.
LetterKeys KeysOf(const fs::path& folder) {
    LetterKeys keys;
    for (char letter : EntryLetters(folder)) {
        for (char c : {static_cast<char>(letter - 'A' + 'a'), letter}) {
            const fs::path entry = folder / std::string{c, ':'};
            struct stat st;
            if (::lstat(entry.c_str(), &st) != 0) continue;
            std::string& key = keys[letter];
            if (::stat(entry.c_str(), &st) == 0) key = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
            break;
        }
    }
    return keys;
}

// Nothing to lock or dismount in a folder; ejecting takes the entry away.
class EmulatedVolume final : public VolumeHandle {
public:
    explicit EmulatedVolume(fs::path entry) : entry_(std::move(entry)) {}

    bool Lock() override { return true; }
    bool Dismount() override { return true; }
    bool AllowRemoval() override { return true; }
    bool Close() override { return true; }
    int LastError() const override { return error_; }
    void TellRemovable(std::string_view) override {}  // no device to unplug

    bool Eject() override {
        struct stat st;
        if (::lstat(entry_.c_str(), &st) != 0) return Fail();
        if (S_ISLNK(st.st_mode)) return ::unlink(entry_.c_str()) == 0 || Fail();
        // A real folder holds the drive's files: put it aside under a free name.
        for (int n = 1; n < 100; ++n) {
            fs::path aside = entry_;
            aside += n == 1 ? std::string(".ejected") : ".ejected." + std::to_string(n);
            if (::renameat2(AT_FDCWD, entry_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
            if (errno != EEXIST) return Fail();
        }
        return Fail();
    }

private:
    bool Fail() {
        error_ = errno;
        return false;
    }

    fs::path entry_;
    int error_ = 0;
};

}  // namespace

std::optional<fs::path> EmulatedDrives::Entry(char letter) const {
    letter = Upper(letter);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    for (char c : {static_cast<char>(letter - 'A' + 'a'), letter}) {
        fs::path entry = folder_ / std::string{c, ':'};
        std::error_code ec;
        if (fs::exists(fs::symlink_status(entry, ec))) return entry;
    }
    return std::nullopt;
}

std::optional<std::string> EmulatedDrives::SideFile(char letter, const char* suffix) const {
    const std::optional<fs::path> entry = Entry(letter);
    if (!entry) return std::nullopt;
    fs::path side = *entry;
    side += suffix;
    std::error_code ec;
    if (!fs::is_regular_file(side, ec)) return std::nullopt;
    return FirstLine(side);
}

std::vector<char> EmulatedDrives::Letters() { return EntryLetters(folder_); }

std::optional<fs::path> EmulatedDrives::RootFolder(char letter) {
    std::error_code ec;
    // The entry Entry() takes first, when it leads to a folder, as it
    // nearly always does: one look, on every operation on the disk.
    if (const char upper = Upper(letter); upper >= 'A' && upper <= 'Z') {
        fs::path entry = folder_ / std::string{static_cast<char>(upper - 'A' + 'a'), ':'};
        if (fs::is_directory(fs::status(entry, ec))) return entry;
    }
    const std::optional<fs::path> entry = Entry(letter);
    if (!entry) return std::nullopt;
    // The entry itself: opening it follows the link to the root.
    if (!fs::is_directory(*entry, ec)) return std::nullopt;
    return *entry;
}

DriveType EmulatedDrives::Type(char letter) {
    if (!RootFolder(letter)) return DriveType::kNoRootDir;
    const std::optional<std::string> type = SideFile(letter, ".type");
    if (!type || *type == "removable") return DriveType::kRemovable;
    if (*type == "fixed") return DriveType::kFixed;
    if (*type == "remote") return DriveType::kRemote;
    if (*type == "cdrom") return DriveType::kCdrom;
    if (*type == "ramdisk") return DriveType::kRamdisk;
    return DriveType::kUnknown;
}

std::optional<std::string> EmulatedDrives::Label(char letter) {
    if (!RootFolder(letter)) return std::nullopt;
    return SideFile(letter, ".label").value_or("");
}

bool EmulatedDrives::SetLabel(char letter, std::string_view label) {
    const std::optional<fs::path> entry = Entry(letter);
    if (!entry || !RootFolder(letter)) return false;
    fs::path side = *entry;
    side += ".label";
    std::ofstream out(side, std::ios::binary | std::ios::trunc);
    out << label << '\n';
    return static_cast<bool>(out.flush());
}

std::optional<std::uint64_t> EmulatedDrives::TotalBytes(char letter) {
    const std::optional<fs::path> root = RootFolder(letter);
    if (!root) return std::nullopt;
    if (const std::optional<std::string> size = SideFile(letter, ".size")) {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), value);
        if (ec == std::errc{} && end == size->data() + size->size()) return value;
        return std::nullopt;
    }
    struct statvfs st;
    if (::statvfs(root->c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

std::unique_ptr<VolumeHandle> EmulatedDrives::OpenVolume(char letter, int& error) {
    const std::optional<fs::path> entry = Entry(letter);
    if (!entry) {
        error = ENOENT;
        return nullptr;
    }
    return std::make_unique<EmulatedVolume>(*entry);
}

std::unique_ptr<DriveWatch> EmulatedDrives::Watch(std::function<void(const VolumeNotice&)> notify) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, folder_.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "emulated drives: cannot watch %s: %s\n", folder_.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // The letters are taken after the watch is in place, so no change falls
    // between the two.
    LetterKeys before = KeysOf(folder_);
    auto onChange = [folder = folder_, before = std::move(before), notify = std::move(notify)](int fd) mutable {
        // Drain the whole burst of events, then look once.
        alignas(inotify_event) char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
        LetterKeys after = KeysOf(folder);
        for (const VolumeNotice& notice : NoticesBetween(before, after)) notify(notice);
        before = std::move(after);
    };
    int error = 0;
    std::unique_ptr<FdWatch> watch = FdWatch::Start(fd, POLLIN, std::move(onChange), error);
    if (!watch) std::fprintf(stderr, "emulated drives: cannot start the watch: %s\n", std::strerror(error));
    return watch;
}

}  // namespace tavrix
