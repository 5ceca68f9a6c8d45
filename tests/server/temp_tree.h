#pragma once
// A scratch folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <string_view>

#include "support/temp_drives.h"

namespace tavrix::server::test {

class TempTree {
public:
    const std::filesystem::path& Path() const { return folder_.path(); }
    // Writes `bytes` to the file `relative`, making the folders above it.
    std::filesystem::path Write(std::string_view relative, std::string_view bytes) const {
        const std::filesystem::path file = Path() / relative;
        tavrix::test::WriteHostFile(file, bytes);
        return file;
    }
    std::filesystem::path MakeDir(std::string_view relative) const {
        const std::filesystem::path dir = Path() / relative;
        std::filesystem::create_directories(dir);
        return dir;
    }

private:
    tavrix::test::TempFolder folder_;
};

}  // namespace tavrix::server::test
