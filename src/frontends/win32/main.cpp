// tavrix-update.exe: the update tool's window. No arguments besides
// --version, which prints the version to the standard output it was given
// (or the console of the program that started it) and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "version.h"
#include "win32/application.h"

namespace {

bool AskedForVersion() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return false;
    const bool asked = argc == 2 && std::wstring(argv[1]) == L"--version";
    LocalFree(argv);
    return asked;
}

// A window program has no console of its own: its standard output is
// whatever its starter handed over, else the starter's console.
void PrintVersion() {
    const std::string line = std::string("tavrix-update ") + tavrix::kVersion + "\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    if (AskedForVersion()) {
        PrintVersion();
        return 0;
    }
    tavrix::win32::CTavrixUpdateApp app(instance);
    return app.InitInstance();
}
