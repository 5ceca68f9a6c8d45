// The user at the update tool's window, for the end-to-end test: a Windows
// program that finds the window by its title and reads or works it from
// outside, as a person (or an accessibility tool) does, printing what it
// saw one "name=value" line each (UTF-8; CR and LF as \r and \n).
//
//   driver show                     the SN field, the DISK list and its selection
//   driver notice arrival|removal L a volume notice for drive L sent to the window, then show
//   driver update                   presses Update, answers the message box, then closes the window
//   driver press                    presses Update and leaves the job running (for a screenshot)
//
// Exit status 0 when every step happened, 1 when one timed out or failed.
#include <windows.h>

#include <dbt.h>

#include <cstdio>
#include <string>

#include "version.h"
#include "winapi/wide_text.h"
#include "window_probe.h"

namespace {

using namespace tavrix::test;

// The controls' ids, as the window's port names them.
constexpr int kDiskList = 1000;
constexpr int kSnField = 1001;
constexpr int kUpdateButton = 1005;
constexpr int kStatusLine = 1009;
// A whole update against the loopback server takes seconds; this only stops a hang.
constexpr auto kJobDeadline = std::chrono::minutes(3);

void Print(const char* name, const std::wstring& value) {
    std::string line = std::string(name) + "=";
    for (char c : tavrix::WideToUtf8(value)) {
        if (c == '\r') line += "\\r";
        else if (c == '\n') line += "\\n";
        else line += c;
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int Fail(const char* what) {
    std::fprintf(stderr, "driver: %s\n", what);
    return 1;
}

HWND FindToolWindow() {
    std::wstring title = L"Dravolin Update Tool V";
    for (const char* c = tavrix::kVersion; *c; ++c) title += static_cast<wchar_t>(*c);
    HWND window = nullptr;
    // The window appears once the program has started and scanned the drives.
    WaitFor([&] { return (window = FindWindowW(L"#32770", title.c_str())) != nullptr; }, std::chrono::minutes(1));
    return window;
}

void Show(HWND window) {
    Print("title", TextOf(window));
    Print("sn", TextOf(GetDlgItem(window, kSnField)));
    std::wstring rows;
    for (const std::wstring& row : ComboRows(GetDlgItem(window, kDiskList))) rows += (rows.empty() ? L"" : L"|") + row;
    Print("rows", rows);
    Print("selected", std::to_wstring(ComboSelection(GetDlgItem(window, kDiskList))));
}

int Notice(HWND window, const std::string& kind, const std::string& letter) {
    if ((kind != "arrival" && kind != "removal") || letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        return Fail("usage: driver notice arrival|removal LETTER");
    DEV_BROADCAST_VOLUME notice{};
    notice.dbcv_size = sizeof(notice);
    notice.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    notice.dbcv_unitmask = 1u << (letter[0] - 'A');
    const WPARAM event = kind == "arrival" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    // As the system sends it to every top-level window; the record goes along.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&notice), SMTO_ABORTIFHUNG,
                             30000, &result))
        return Fail("the window did not take the notice");
    Show(window);
    return 0;
}

int Update(HWND window) {
    const HWND update = GetDlgItem(window, kUpdateButton);
    if (!IsWindowEnabled(update)) return Fail("the Update button is disabled");
    // Posted: a refusal's message box would hold a sent click until answered.
    PostMessageW(update, BM_CLICK, 0, 0);

    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindMessageBox(window)) != nullptr; }, kJobDeadline))
        return Fail("no message box");
    const SeenBox seen = ReadBox(box);
    Print("message", seen.text);
    Print("icon", seen.icon ? L"yes" : L"no");
    Print("ok-only", seen.okOnly ? L"yes" : L"no");
    PressOk(box);

    // The job ends (and a success ejects the disk) after OK; then the window may close.
    if (!WaitFor([&] { return IsWindowEnabled(update) != FALSE; }, kJobDeadline)) return Fail("the job did not end");
    Print("status", TextOf(GetDlgItem(window, kStatusLine)));
    const bool closed = WaitFor(
        [&] {
            PostMessageW(window, WM_CLOSE, 0, 0);
            return WaitFor([&] { return !IsWindow(window); }, std::chrono::seconds(2));
        },
        kJobDeadline);
    if (!closed) return Fail("the window did not close");
    Print("closed", L"yes");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command != "show" && command != "notice" && command != "update" && command != "press")
        return Fail("usage: driver show | notice arrival|removal LETTER | update | press");
    const HWND window = FindToolWindow();
    if (!window) return Fail("no window \"Dravolin Update Tool\"");
    if (command == "show") {
        Show(window);
        return 0;
    }
    if (command == "notice") return Notice(window, argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
    if (command == "press") {
        if (!PostMessageW(GetDlgItem(window, kUpdateButton), BM_CLICK, 0, 0)) return Fail("no Update button");
        Print("pressed", L"yes");
        return 0;
    }
    return Update(window);
}
