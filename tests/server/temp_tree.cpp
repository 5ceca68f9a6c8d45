/*
 * Gives one test a fresh, uniquely named folder under the system temp directory and removes it
 * with everything in it on destruction; Write and MakeDir create paths beneath it along with any
 * missing parent folders.
 */
#include "temp_tree.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tavrix::server::test {

TempTree::TempTree() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrix-server-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable string.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempTree::~TempTree() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempTree::Write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked once after the write, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::filesystem::path TempTree::MakeDir(std::string_view relative) const {
    const std::filesystem::path dir = path_ / relative;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tavrix::server::test
