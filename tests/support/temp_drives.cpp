/*
 * Sets up and tears down a throwaway host folder tree for drive tests. TempFolder makes a unique
 * folder under the system temporary directory with mkdtemp and deletes it, with everything in it,
 * on destruction. TempDrives puts a "drives" table folder inside it and gives each drive a root
 * folder beside the table, reached through a directory link named by the lowercase letter and a
 * colon. The free helpers read, write and list plain host files so tests can check what the code
 * under test left on disk.
 */
#include "support/temp_drives.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrix::test {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavrix-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place inside the string's own buffer, so `pattern` holds the
    // created folder's name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails; whatever
    // cannot be removed is left behind.
    fs::remove_all(path_, ec);
}

// base_ is declared before table_, so the temporary folder exists before table_ is built from its
// path; table and disk are then built in declaration order from table_ and table.
TempDrives::TempDrives() : table_(base_.path() / "drives"), table(table_), disk(table) {
    fs::create_directory(table_);
}

fs::path TempDrives::Add(char letter) {
    const fs::path root = base_.path() / (std::string("root-") + letter);
    fs::create_directories(root);
    Link(letter, root);
    return root;
}

void TempDrives::Link(char letter, const fs::path& root) {
    // Only A to Z are lowered, so 'E' and 'e' both give the link "e:"; any other character is used
    // as it is.
    const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    fs::create_directory_symlink(root, table_ / std::string{lower, ':'});
}

std::map<std::string, std::string> HostTree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // An error at any step ends the walk quietly, and the files gathered so far are returned.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_regular_file follows links, so the is_symlink test is what keeps linked files out;
        // keys use '/' on every platform.
        if (it->is_regular_file() && !it->is_symlink())
            files[fs::relative(it->path(), root).generic_string()] = ReadHostFile(it->path());
    }
    return files;
}

std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteHostFile(const fs::path& path, std::string_view content) {
    // Missing parent folders are made first; trunc replaces any earlier content in full.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace tavrix::test
