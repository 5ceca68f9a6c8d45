#pragma once
// A scratch folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <string_view>

namespace tavrix::server::test {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes `bytes` to the file `relative`, making the folders above it.
    std::filesystem::path Write(std::string_view relative, std::string_view bytes) const;
    std::filesystem::path MakeDir(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace tavrix::server::test
