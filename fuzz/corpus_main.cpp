// A fuzz target as a plain program: every file of the folders (or the files)
// named on the command line goes once through LLVMFuzzerTestOneInput, so
// that the seed and regression corpora run as ordinary tests, with or without
// libFuzzer. A missing folder is no input (a regression corpus may be empty).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void RunFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::cerr << "input " << file.string() << " (" << bytes.size() << " bytes)\n";
    // An exact-size heap copy, so that ASan sees any read past the end.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_regular_file(arg)) {
            RunFile(arg);
            ++inputs;
            continue;
        }
        if (!std::filesystem::is_directory(arg)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(arg))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());  // the same order on every run
        for (const auto& file : files) RunFile(file);
        inputs += files.size();
    }
    std::cerr << inputs << " inputs passed\n";
    // A run over no input would pass without testing anything.
    return inputs > 0 ? 0 : 1;
}
