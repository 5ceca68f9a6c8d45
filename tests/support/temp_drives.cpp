#include "support/temp_drives.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrix::test {
namespace fs = std::filesystem;

fs::path TempDrives::MakeBase() {
    std::string pattern = (fs::temp_directory_path() / "tavrix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    fs::create_directory(fs::path(pattern) / "drives");
    return pattern;
}

TempDrives::TempDrives() : base_(MakeBase()), table_(base_ / "drives"), table(table_), disk(table) {}

TempDrives::~TempDrives() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(base_, ec);
}

fs::path TempDrives::Add(char letter) {
    const fs::path root = base_ / (std::string("root-") + letter);
    fs::create_directories(root);
    Link(letter, root);
    return root;
}

void TempDrives::Link(char letter, const fs::path& root) {
    const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    fs::create_directory_symlink(root, table_ / std::string{lower, ':'});
}

std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteHostFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace tavrix::test
