// The application's start-up where OLE cannot be initialised: its own
// message, and no window.
#include "win32/application.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <thread>

#include "version.h"
#include "window_probe.h"

namespace tavrix::win32 {
namespace {

std::wstring MainWindowTitle() {
    std::wstring title = L"Dravolin Update Tool V";
    for (const char* c = kVersion; *c; ++c) title += static_cast<wchar_t>(*c);
    return title;
}

TEST(ApplicationStartUp, OleFailureShowsItsMessageAndNoWindow) {
    std::atomic<bool> ended{false};
    int status = -1;
    std::thread program([&] {
        // A thread in the multithreaded apartment: OLE then refuses it.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        status = CTavrixUpdateApp(GetModuleHandleW(nullptr)).InitInstance();
        if (SUCCEEDED(com)) CoUninitialize();
        ended = true;
    });

    HWND box = nullptr;
    const bool shown = test::WaitFor([&] { return (box = test::FindMessageBox(nullptr)) != nullptr; });
    if (!shown) {
        // Started anyway: close the window it shows so that the test ends.
        test::WaitFor([&] {
            const HWND window = FindWindowW(L"#32770", MainWindowTitle().c_str());
            if (window) PostMessageW(window, WM_CLOSE, 0, 0);
            return ended.load();
        });
    }
    ASSERT_TRUE(shown) << "no message box";
    const test::SeenBox seen = test::ReadBox(box);
    EXPECT_EQ(seen.text, L"OLE 初始化失败。  请确保 OLE 库是正确的版本。");
    EXPECT_TRUE(seen.icon) << "the exclamation icon";
    EXPECT_TRUE(seen.okOnly);
    test::PressOk(box);
    program.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FindWindowW(L"#32770", MainWindowTitle().c_str()), nullptr) << "no main window was shown";
}

}  // namespace
}  // namespace tavrix::win32
