#pragma once
// The host's shell, for arranging what Win32 cannot make under Wine (FIFOs,
// symbolic links, drive letters). Wine starts a Unix program but cannot wait
// for it, so the command writes its exit status to a file, which is polled
// for (a generous deadline, not a measure of speed).

#include <string>

namespace tavrix::test {

// Whether the program runs under Wine (whose ntdll names its version).
bool UnderWine();

// Runs `command` (no double quotes) with /bin/sh; true when it exited with 0.
bool RunUnix(const std::string& command);

// The Windows path of a host path ("/tmp/x" -> "Z:\tmp\x").
std::wstring WindowsPathOf(const std::string& unixPath);

// A folder of the host's own for one test, removed with it.
class UnixFolder {
public:
    UnixFolder();
    ~UnixFolder();
    UnixFolder(const UnixFolder&) = delete;
    UnixFolder& operator=(const UnixFolder&) = delete;

    const std::string& path() const { return path_; }  // the host's path
    std::wstring windowsPath() const { return WindowsPathOf(path_); }
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

}  // namespace tavrix::test
