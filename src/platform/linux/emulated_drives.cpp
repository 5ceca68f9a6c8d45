/*
 * Stands in for a drive table with a folder: drive E is an entry named "e:" or "E:" inside
 * folder_, which may be a link to the volume's root, and plain side files named after the entry
 * with ".type", ".label" or ".size" appended hold that drive's type, label and size. Entry and
 * SideFile find these names. RootFolder admits a drive only when its entry leads to a folder, and
 * Type, Label, SetLabel and TotalBytes each check RootFolder first.
 */
#include "platform/linux/emulated_drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace tavrix {
namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only; every other byte passes through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    // Strips a trailing CR so that a side file written with CRLF endings gives the same value; an
    // empty file gives an empty string.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<fs::path> EmulatedDrives::Entry(char letter) const {
    letter = Upper(letter);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    // The lowercase name is tried first, so when both "e:" and "E:" exist, "e:" wins.
    // symlink_status counts a dangling link as an entry; RootFolder rejects it later.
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
    // A missing side file, or a folder of that name, gives nullopt rather than an empty string.
    if (!fs::is_regular_file(side, ec)) return std::nullopt;
    return FirstLine(side);
}

std::vector<char> EmulatedDrives::Letters() {
    std::vector<char> letters;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        // Only two-character names ending in ':' are drives, so side files such as "e:.label" are
        // skipped. A failed listing leaves the list empty.
        if (name.size() == 2 && name[1] == ':') {
            const char letter = Upper(name[0]);
            if (letter >= 'A' && letter <= 'Z') letters.push_back(letter);
        }
    }
    // Sorting and then removing duplicates keeps one 'E' when both "e:" and "E:" exist.
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    return letters;
}

std::optional<fs::path> EmulatedDrives::RootFolder(char letter) {
    const std::optional<fs::path> entry = Entry(letter);
    if (!entry) return std::nullopt;
    // The entry itself: opening it follows the link to the root.
    std::error_code ec;
    // is_directory follows links, so a dangling link or a link to a plain file is no drive.
    if (!fs::is_directory(*entry, ec)) return std::nullopt;
    return *entry;
}

DriveType EmulatedDrives::Type(char letter) {
    if (!RootFolder(letter)) return DriveType::kNoRootDir;
    const std::optional<std::string> type = SideFile(letter, ".type");
    // A missing ".type" file means removable. Matching is exact, so "Fixed" gives kUnknown.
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
    // Replaces the side file. The newline is dropped again by FirstLine: writing "DATA" stores
    // "DATA\n", and Label then returns "DATA". A file that cannot be opened makes the flush fail,
    // so the call returns false.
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
        // The whole line must be decimal digits: "1024 ", an empty line or an overflowing value
        // gives nullopt instead of falling back to statvfs.
        if (ec == std::errc{} && end == size->data() + size->size()) return value;
        return std::nullopt;
    }
    struct statvfs st;
    if (::statvfs(root->c_str(), &st) != 0) return std::nullopt;
    // f_blocks is counted in units of f_frsize.
    return static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
}

}  // namespace tavrix
