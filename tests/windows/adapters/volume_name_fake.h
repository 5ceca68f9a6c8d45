#pragma once
// A volume with a name ("\\?\Volume{...}\"), as Windows gives every mounted
// volume and Wine none, for the disk's system calls (win_disk_calls.h) while
// this lives: the volume is a folder of the host (its mount point, as the
// drive table gives it), a name below the volume's name reaches that folder,
// and the final path of a handle in it is named below the volume's name
// again, or as NameAs says for a folder of it. One at a time.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "disk_calls_stand_in.h"

namespace tavrix::test {

class VolumeNameFake {
public:
    static constexpr wchar_t kName[] = L"\\\\?\\Volume{0e6f2a31-7c55-11ee-b962-0242ac120002}\\";
    static constexpr wchar_t kOtherName[] = L"\\\\?\\Volume{5d1c77e0-7c56-11ee-b962-0242ac120002}\\";

    // `mountPoint`: "Z:\tmp\x\e\".
    explicit VolumeNameFake(std::wstring mountPoint);
    ~VolumeNameFake();
    VolumeNameFake(const VolumeNameFake&) = delete;
    VolumeNameFake& operator=(const VolumeNameFake&) = delete;

    // Handles at `below` (a path below the mount point, "a\b"; "" for the
    // root) and below it are named below `as` ("\\?\E:\") from now on; the
    // deepest such folder names a handle.
    void NameAs(const std::wstring& below, const std::wstring& as);
    // The mount point leads to the volume `name` from now on.
    void Mount(const std::wstring& name) { mounted_ = name; }

    // One call of the disk's, with the path it named and the thread's error
    // mode at that moment.
    struct Call {
        std::string what;
        std::wstring path;
        DWORD mode;
    };
    const std::vector<Call>& Calls() const { return calls_; }
    void ForgetCalls() { calls_.clear(); }

private:
    static HANDLE WINAPI OnCreateFile(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    static DWORD WINAPI OnFileAttributes(LPCWSTR);
    static BOOL WINAPI OnCreateFolder(LPCWSTR, LPSECURITY_ATTRIBUTES);
    static BOOL WINAPI OnMoveFile(LPCWSTR, LPCWSTR, DWORD);
    static HANDLE WINAPI OnFindFirstFile(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
    static BOOL WINAPI OnVolumeName(LPCWSTR, LPWSTR, DWORD);
    static DWORD WINAPI OnFinalPath(HANDLE, LPWSTR, DWORD, DWORD);
    static WinDiskCalls Stand();

    void Seen(const char* what, const std::wstring& path);
    // The host's path of a name below the volume's name; any other as it is.
    std::wstring Real(LPCWSTR path) const;

    std::wstring mountPoint_;
    std::wstring folder_;  // "\\?\Z:\tmp\x\e", where the volume's names lead
    std::wstring mounted_ = kName;
    std::vector<std::pair<std::wstring, std::wstring>> namedAs_;  // a folder of the host's, the name it gets
    std::vector<Call> calls_;
    DiskCallsStandIn standIn_;
};

}  // namespace tavrix::test
