/*
 * Opens directories and regular files below a device tree one name at a time, and reads a
 * directory's entries and its list of names not to download. Every open refuses to follow a
 * symbolic link, and a file is checked to be regular both before and after it is opened. Stamps
 * (size and modification time in nanoseconds) come from fstat or fstatat and identify a version of
 * a file's content.
 */
#include "server/device_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "posix/open_beneath.h"

namespace tavrix::server {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: should a pipe be swapped in after the check, opening it must not hang.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// A ".not-downloadable" file is a short list of names; more is a mistake.
constexpr std::size_t kNotDownloadableMax = 1 << 20;

UniqueFd OpenDirAt(int dir, const std::string& name) {
    return UniqueFd(::openat(dir, name.c_str(), kDirFlags));
}

FileStamp StampOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool ReadAll(int fd, std::string& out, std::size_t limit) {
    std::array<char, 8192> buffer;
    // Reading stops as soon as the text passes `limit`, and that is a failure; reaching the end at
    // or under the limit succeeds.
    while (out.size() <= limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

UniqueFd OpenDirectoryIn(int tree, std::span<const std::string> parts) {
    if (parts.empty()) return OpenDirAt(tree, ".");
    return OpenFolderBeneath(tree, parts, kDirFlags);
}

UniqueFd OpenFileAt(int dir, const std::string& name, FileStamp* stamp) {
    // Checked before opening so that devices are never opened at all.
    struct stat st {};
    // fstatat does not follow a link here, so a link to a regular file is refused too.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    UniqueFd file(::openat(dir, name.c_str(), kFileFlags));
    // A second check on the open descriptor catches a name swapped for something else between
    // fstatat and openat; the stamp then comes from what was actually opened.
    if (file && (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))) file.Reset();
    if (file && stamp != nullptr) *stamp = StampOf(st);
    return file;
}

UniqueFd OpenFileIn(int tree, std::span<const std::string> parts, FileStamp& stamp) {
    // No parts names the tree itself, which is not a file.
    if (parts.empty()) return {};
    // A file at the top needs no folder opened.
    if (parts.size() == 1) return OpenFileAt(tree, parts.back(), &stamp);
    // Every part but the last is a folder; the last is the file's name in it.
    const UniqueFd dir = OpenDirectoryIn(tree, parts.first(parts.size() - 1));
    if (!dir) return {};
    return OpenFileAt(dir.Get(), parts.back(), &stamp);
}

std::optional<FileStamp> StampOfOpenFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return StampOf(st);
}

std::vector<TreeEntry> ReadEntries(int dir) {
    std::vector<TreeEntry> entries;
    // closedir closes the descriptor that fdopendir was given, so a second one of the same
    // directory is opened to keep the caller's `dir` open.
    UniqueFd again = OpenDirAt(dir, ".");  // fdopendir takes the descriptor over
    if (!again) return entries;
    const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(again.Get()));
    if (!stream) return entries;
    // Released only once the stream owns it; if fdopendir fails, UniqueFd still closes it.
    again.Release();

    while (const dirent* d = ::readdir(stream.get())) {
        const std::string name = d->d_name;
        if (name == "." || name == ".." || name == kNotDownloadableFile) continue;
        struct stat st {};
        // An entry gone between readdir and fstatat is skipped; with links not followed, a link is
        // seen as a link and left out below.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            entries.push_back({name, true, {}});
        } else if (S_ISREG(st.st_mode)) {
            entries.push_back({name, false, StampOf(st)});
        }
    }
    // readdir gives no order of its own; sorting makes listings the same from one read to the
    // next.
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return entries;
}

std::set<std::string> ReadNotDownloadable(int dir) {
    std::set<std::string> names;
    const UniqueFd file = OpenFileAt(dir, std::string(kNotDownloadableFile));
    std::string text;
    if (!file || !ReadAll(file.Get(), text, kNotDownloadableMax)) return names;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Only one trailing CR is stripped, so "a\r\nb" gives "a" and "b"; the last line needs no
        // newline.
        if (line.ends_with('\r')) line.remove_suffix(1);  // written on Windows
        // Empty lines are skipped and a name given twice is kept once.
        if (!line.empty()) names.emplace(line);
        pos = end + 1;
    }
    return names;
}

}  // namespace tavrix::server
