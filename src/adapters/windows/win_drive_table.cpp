/*
 * Answers the drive table's questions on Windows by drive letter: which letters exist, each
 * drive's type, label and size, opening its volume device, and watching volumes come and go. Each
 * query first turns the letter into its root ("E:\"), or into nothing, in which case the query
 * fails at once. Probes that touch the medium run with critical-error boxes off, so a drive whose
 * medium went fails the call instead of asking the user.
 */
#include "win_drive_table.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "critical_errors_off.h"
#include "volume_notices.h"
#include "winapi/wide_text.h"
#include "win_volume.h"

namespace tavrix {
namespace {

// Folds lowercase to uppercase and refuses anything outside A..Z: 'e' gives L'E', '1' gives
// nothing.
std::optional<wchar_t> UpperLetter(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return static_cast<wchar_t>(letter);
}

// "E:\"; empty for anything but a letter, which no function then finds.
std::wstring RootOf(char letter) {
    const std::optional<wchar_t> upper = UpperLetter(letter);
    if (!upper) return {};
    return {*upper, L':', L'\\'};
}

}  // namespace

std::vector<char> WinDriveTable::Letters() {
    // "C:\<NUL>D:\<NUL>...<NUL>"; a drive may come while asking, so the size is asked again.
    std::vector<wchar_t> strings(128);
    DWORD length = 0;
    // A length at least the buffer's size is the size needed, so the buffer grows to length + 1
    // and the call is repeated until the strings fit.
    while ((length = ::GetLogicalDriveStringsW(static_cast<DWORD>(strings.size()), strings.data())) >= strings.size())
        strings.resize(length + 1);
    // Zero means the call failed, which gives no letters rather than an error.
    if (length == 0) return {};
    std::vector<char> letters;
    for (const wchar_t* root = strings.data(); *root != L'\0'; root += std::wcslen(root) + 1) {
        // Narrowing a wide character above 0x7F to char could alias a letter (0x145 would become
        // 'E'), so such roots are skipped.
        if (*root >= 0x80) continue;
        if (const std::optional<wchar_t> upper = UpperLetter(static_cast<char>(*root)))
            letters.push_back(static_cast<char>(*upper));
    }
    // The system's order is not relied on; callers get the letters ascending.
    std::sort(letters.begin(), letters.end());
    return letters;
}

std::optional<std::filesystem::path> WinDriveTable::RootFolder(char letter) {
    // A letter with no root folder, or no letter at all, has no root.
    if (Type(letter) == DriveType::kNoRootDir) return std::nullopt;
    return std::filesystem::path(RootOf(letter));
}

DriveType WinDriveTable::Type(char letter) {
    const std::wstring root = RootOf(letter);
    if (root.empty()) return DriveType::kNoRootDir;
    // The lambda scopes the quiet guard to the probe alone, so it ends before the switch.
    const UINT type = [&] {
        const CriticalErrorsOff quiet;
        return probes_.driveType(root.c_str());
    }();
    switch (type) {
        case DRIVE_NO_ROOT_DIR: return DriveType::kNoRootDir;
        case DRIVE_REMOVABLE: return DriveType::kRemovable;
        case DRIVE_FIXED: return DriveType::kFixed;
        case DRIVE_REMOTE: return DriveType::kRemote;
        case DRIVE_CDROM: return DriveType::kCdrom;
        case DRIVE_RAMDISK: return DriveType::kRamdisk;
        // Any type value not listed here maps to kUnknown.
        default: return DriveType::kUnknown;
    }
}

std::optional<std::string> WinDriveTable::Label(char letter) {
    const std::wstring root = RootOf(letter);
    if (root.empty()) return std::nullopt;
    wchar_t label[MAX_PATH + 1] = {};
    const CriticalErrorsOff quiet;
    if (!probes_.volumeInformation(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
        return std::nullopt;
    return WideToUtf8(label);
}

bool WinDriveTable::SetLabel(char letter, std::string_view label) {
    const std::wstring root = RootOf(letter);
    if (root.empty()) return false;
    return ::SetVolumeLabelW(root.c_str(), Utf8ToWide(label).c_str()) != 0;
}

std::optional<std::uint64_t> WinDriveTable::TotalBytes(char letter) {
    const std::wstring root = RootOf(letter);
    if (root.empty()) return std::nullopt;
    ULARGE_INTEGER total{};
    const CriticalErrorsOff quiet;
    if (!probes_.diskFreeSpace(root.c_str(), nullptr, &total, nullptr)) return std::nullopt;
    return total.QuadPart;
}

std::unique_ptr<VolumeHandle> WinDriveTable::OpenVolume(char letter, int& error) {
    const std::optional<wchar_t> upper = UpperLetter(letter);
    if (!upper) {
        error = ERROR_INVALID_DRIVE;
        return nullptr;
    }
    // "\\.\E:" names the volume device itself rather than its root folder; sharing reading and
    // writing leaves other openers free to use it.
    const std::wstring device = {L'\\', L'\\', L'.', L'\\', *upper, L':'};
    HANDLE volume = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    // The error is set to 0 on success as well, so the caller never sees an earlier value.
    error = 0;
    return std::make_unique<WinVolume>(volume);
}

std::unique_ptr<DriveWatch> WinDriveTable::Watch(std::function<void(const VolumeNotice&)> notify) {
    return WatchVolumes(std::move(notify));
}

}  // namespace tavrix
