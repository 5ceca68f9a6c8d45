/*
 * Stands in for the disk's system calls with handlers that record each call and send paths below a
 * fixed volume name to a host folder. The constructor installs the handler table through standIn_
 * and sets g_fake, which the static handlers need because they are plain function pointers; this
 * is why one fake lives at a time. Real maps incoming names onto folder_. OnFinalPath maps a
 * handle's real path back out through the namedAs_ rules. OnVolumeName answers only for the one
 * mount point, with mounted_.
 */
#include "volume_name_fake.h"

#include <winternl.h>

#include <algorithm>
#include <cstdint>

#include "win_disk.h"

namespace tavrix::test {
namespace {

// Set by the constructor and cleared by the destructor.
VolumeNameFake* g_fake = nullptr;

// Strips every trailing backslash, so "a\b\\" becomes "a\b".
std::wstring WithoutClosingBackslash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// Where the handle really is, in the long form ("\\?\Z:\tmp\x\e\a"): from
// its object's name, which Wine gives at any length ("\??\Z:\tmp\x\e\a").
std::wstring RealPathOf(HANDLE handle) {
    // 64 KiB held in 64-bit words, so the OBJECT_NAME_INFORMATION read from it is suitably
    // aligned.
    std::vector<std::uint64_t> buffer(8192);
    ULONG needed = 0;
    if (!NT_SUCCESS(::NtQueryObject(handle, ObjectNameInformation, buffer.data(),
                                    static_cast<ULONG>(buffer.size() * sizeof buffer[0]), &needed)))
        return {};
    const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data());
    // Name.Length counts bytes, not characters.
    std::wstring name(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
    if (name.starts_with(L"\\??\\")) name[1] = L'\\';
    return name;
}

}  // namespace

// Members start in declaration order, so mountPoint_ is set before folder_ reads it. "Z:\tmp\x\e\"
// gives folder_ "\\?\Z:\tmp\x\e".
VolumeNameFake::VolumeNameFake(std::wstring mountPoint)
    : mountPoint_(std::move(mountPoint)), folder_(WithoutClosingBackslash(LongFormOf(mountPoint_))), standIn_(Stand()) {
    g_fake = this;
    // The default rule names the whole folder below kName.
    NameAs(L"", kName);
}

VolumeNameFake::~VolumeNameFake() { g_fake = nullptr; }

WinDiskCalls VolumeNameFake::Stand() {
    WinDiskCalls calls;
    calls.createFile = OnCreateFile;
    calls.fileAttributes = OnFileAttributes;
    calls.createFolder = OnCreateFolder;
    calls.moveFile = OnMoveFile;
    calls.findFirstFile = OnFindFirstFile;
    calls.volumeName = OnVolumeName;
    calls.finalPath = OnFinalPath;
    return calls;
}

void VolumeNameFake::NameAs(const std::wstring& below, const std::wstring& as) {
    // The rule's key is folder_ itself or folder_ + "\" + below.
    const std::wstring folder = below.empty() ? folder_ : folder_ + L"\\" + WithoutClosingBackslash(below);
    // A second rule for the same folder replaces the first.
    std::erase_if(namedAs_, [&](const auto& rule) { return rule.first == folder; });
    // The sort that follows puts longer keys first. With rules for folder_ and folder_\a, a handle
    // at folder_\a\b then takes the folder_\a rule.
    namedAs_.emplace_back(folder, WithoutClosingBackslash(as));
    // The deepest first.
    std::sort(namedAs_.begin(), namedAs_.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void VolumeNameFake::Seen(const char* what, const std::wstring& path) {
    calls_.push_back({what, path, ::GetThreadErrorMode()});
}

std::wstring VolumeNameFake::Real(LPCWSTR path) const {
    const std::wstring_view name(path);
    const std::wstring_view volume(kName);
    // Only names starting with kName are mapped: kName + "a\b" becomes folder_ + "\a\b".
    if (!name.starts_with(volume)) return std::wstring(name);
    return folder_ + L"\\" + std::wstring(name.substr(volume.size()));
}

HANDLE WINAPI VolumeNameFake::OnCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                           DWORD disposition, DWORD flags, HANDLE model) {
    // Each handler records the call as given, then forwards it with the host path.
    g_fake->Seen("CreateFileW", path);
    return ::CreateFileW(g_fake->Real(path).c_str(), access, share, security, disposition, flags, model);
}

DWORD WINAPI VolumeNameFake::OnFileAttributes(LPCWSTR path) {
    g_fake->Seen("GetFileAttributesW", path);
    return ::GetFileAttributesW(g_fake->Real(path).c_str());
}

BOOL WINAPI VolumeNameFake::OnCreateFolder(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    g_fake->Seen("CreateDirectoryW", path);
    return ::CreateDirectoryW(g_fake->Real(path).c_str(), security);
}

BOOL WINAPI VolumeNameFake::OnMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
    g_fake->Seen("MoveFileExW", std::wstring(from) + L" -> " + to);
    return ::MoveFileExW(g_fake->Real(from).c_str(), g_fake->Real(to).c_str(), flags);
}

HANDLE WINAPI VolumeNameFake::OnFindFirstFile(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
                                              FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
    g_fake->Seen("FindFirstFileExW", pattern);
    return ::FindFirstFileExW(g_fake->Real(pattern).c_str(), level, found, search, filter, flags);
}

BOOL WINAPI VolumeNameFake::OnVolumeName(LPCWSTR mountPoint, LPWSTR name, DWORD size) {
    g_fake->Seen("GetVolumeNameForVolumeMountPointW", mountPoint);
    // An exact string match; any other spelling of the mount point fails with
    // ERROR_NOT_A_REPARSE_POINT.
    if (mountPoint != g_fake->mountPoint_) {
        ::SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    const std::wstring& mounted = g_fake->mounted_;
    // size counts the NUL, so a name of n characters needs at least n + 1.
    if (size <= mounted.size()) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::copy(mounted.begin(), mounted.end(), name);
    name[mounted.size()] = L'\0';
    return TRUE;
}

// As the system answers: the length without its NUL where it fits, else the
// room it needs with one.
DWORD WINAPI VolumeNameFake::OnFinalPath(HANDLE handle, LPWSTR path, DWORD size, DWORD) {
    g_fake->Seen("GetFinalPathNameByHandleW", L"");
    std::wstring name = RealPathOf(handle);
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    name = WithoutClosingBackslash(name);
    // In deepest-first order, the first rule whose folder is the path or one of its ancestors
    // wins. folder_ gives "kName", and folder_\f.bin gives kName + "f.bin". A path under no rule
    // keeps its real name.
    for (const auto& [folder, as] : g_fake->namedAs_) {
        if (name == folder) {
            name = as + L"\\";
            break;
        }
        if (name.starts_with(folder + L"\\")) {
            name = as + name.substr(folder.size());
            break;
        }
    }
    // When the buffer is too small, nothing is written and the needed size including the NUL is
    // returned.
    if (size <= name.size()) return static_cast<DWORD>(name.size() + 1);
    std::copy(name.begin(), name.end(), path);
    path[name.size()] = L'\0';
    return static_cast<DWORD>(name.size());
}

}  // namespace tavrix::test
