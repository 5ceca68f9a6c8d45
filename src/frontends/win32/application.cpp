#include "win32/application.h"

#include <commctrl.h>
#include <ole2.h>

#include <string>

#include "ports/platform.h"
#include "win32/resource_ids.h"
#include "win32/update_window.h"

namespace tavrix::win32 {
namespace {

std::wstring ResourceString(HINSTANCE instance, UINT id) {
    const wchar_t* text = nullptr;
    // A length of 0 asks for a read-only pointer into the resource itself.
    const int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 && text ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

// OLE for the calling thread, undone when it ends.
class OleSession {
public:
    OleSession() : ok_(SUCCEEDED(OleInitialize(nullptr))) {}
    ~OleSession() {
        if (ok_) OleUninitialize();
    }
    OleSession(const OleSession&) = delete;
    OleSession& operator=(const OleSession&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

}  // namespace

int CTavrixUpdateApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};  // every class the first eight flags name
    InitCommonControlsEx(&controls);

    const OleSession ole;
    if (!ole.ok()) {
        MessageBoxW(nullptr, ResourceString(instance_, IDS_OLE_INIT_FAILED).c_str(), L"Dravolin",
                    MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }

    const std::unique_ptr<Platform> platform = MakePlatform();
    UpdateWindow main(platform->MakeHttpClient(), platform->Disk(), platform->Drives(), platform->System());
    main.Run(instance_);
    return 0;
}

}  // namespace tavrix::win32
