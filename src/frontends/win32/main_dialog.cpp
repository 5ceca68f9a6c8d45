#include "win32/main_dialog.h"

#include <commctrl.h>
#include <dbt.h>

#include "version.h"
#include "win32/resource_ids.h"
#include "win32/window_placement.h"
#include "winapi/wide_text.h"

namespace tavrix::win32 {

static_assert(IDC_DISK_LIST == kIdDiskList && IDC_SN_FIELD == kIdSnField && IDC_UPDATE_BUTTON == kIdUpdateButton &&
                  IDC_PROGRESS_BAR == kIdProgressBar && IDC_STATUS_LINE == kIdStatusLine,
              "the resource script's control ids are the WindowPort's");

namespace {

// The status line and the progress bar, anchored to the client area's
// bottom: left, distance of the top from the bottom, width and height, in
// dialog units.
struct BottomAnchor {
    int left;
    int fromBottom;
    int width;
    int height;
};
constexpr BottomAnchor kStatusLineAnchor{10, 31, 208, 8};
constexpr BottomAnchor kProgressBarAnchor{11, 19, 203, 8};

// Asks the dialog to place its anchored controls anew, once the system has
// scaled its font and controls to a new DPI.
constexpr UINT kPlaceAnchored = WM_APP + 2;
static_assert(kPlaceAnchored != kRunOnWindowThread);

// Where `anchor` lies in `dialog`'s client area, in pixels.
RECT PlaceFromBottom(HWND dialog, const BottomAnchor& anchor) {
    RECT client{};
    GetClientRect(dialog, &client);
    // Origin and size each converted on their own, as the dialog manager
    // places the template's controls, so the rounding is the same.
    RECT units{anchor.left, anchor.fromBottom, anchor.width, anchor.height};
    MapDialogRect(dialog, &units);
    const LONG top = client.bottom - units.top;
    return RECT{units.left, top, units.left + units.right, top + units.bottom};
}

// In dialog units, so at the dialog font's size: the system makes the font
// for the window's DPI, and scales it with the DPI under per-monitor
// awareness (version 2, Windows 10 1703 and later).
void PlaceAnchored(HWND dialog) {
    for (const auto& [id, anchor] : {std::pair{IDC_STATUS_LINE, kStatusLineAnchor},
                                     std::pair{IDC_PROGRESS_BAR, kProgressBarAnchor}}) {
        const RECT r = PlaceFromBottom(dialog, anchor);
        SetWindowPos(GetDlgItem(dialog, id), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace

INT_PTR MainDialog::Run(HINSTANCE instance) {
    instance_ = instance;
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_TAVRIXUPDATA_DIALOG), nullptr, &MainDialog::Procedure,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK MainDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->Handle(dialog, message, wParam, lParam) : FALSE;
}

INT_PTR MainDialog::Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog(dialog);
            return TRUE;  // the focus goes to the first tab stop, the SN field
        case kRunOnWindowThread:
            Win32Window::RunCarried(lParam);
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, kCallDone);
            return TRUE;
        case WM_TIMER:
            app_.OnTimer(static_cast<int>(wParam));
            return TRUE;
        case WM_COMMAND:
            OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_DEVICECHANGE:
            OnDeviceChange(wParam, lParam);
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_CLOSE:  // the title-bar button, the system menu, Alt+F4
            Close(dialog, IDCANCEL);
            return TRUE;
        case WM_DPICHANGED:
            OnDpiChanged(dialog, *reinterpret_cast<const RECT*>(lParam));
            return FALSE;  // the dialog manager scales the font and the controls
        case kPlaceAnchored:
            PlaceAnchored(dialog);
            return TRUE;
        case WM_DESTROY:
            started_ = nullptr;
            window_.Detach();
            return FALSE;
        case WM_NCDESTROY:
            icon_.Release();
            return FALSE;
        default:
            return FALSE;
    }
}

void MainDialog::OnInitDialog(HWND dialog) {
    window_.Attach(dialog);
    SetWindowTextW(dialog, (L"Dravolin Update Tool V" + Utf8ToWide(kVersion)).c_str());
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    icon_.Show(dialog, instance_);
    PlaceAnchored(dialog);
    CentreInWorkArea(dialog);
    SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 100);
    app_.OnInitDialog();
    started_ = dialog;
}

// Moved to a monitor of another DPI (or the user changed its scale): the
// window takes the rectangle the system suggests, which keeps it under the
// pointer at the new size; the icons and the anchored controls follow.
void MainDialog::OnDpiChanged(HWND dialog, const RECT& suggested) {
    SetWindowPos(dialog, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    icon_.Show(dialog, instance_);
    PostMessageW(dialog, kPlaceAnchored, 0, 0);
}

void MainDialog::OnCommand(HWND dialog, int id, int code) {
    if (id == IDC_UPDATE_BUTTON && code == BN_CLICKED) return app_.OnUpdateClicked();
    // The user's choice only: rows the app selects itself send no notice.
    if (id == IDC_DISK_LIST && code == CBN_SELCHANGE) return app_.OnDiskSelChange();
    if (id == IDOK || id == IDCANCEL) Close(dialog, id);  // Enter, Escape
}

void MainDialog::OnDeviceChange(WPARAM event, LPARAM data) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (!header) return;  // the events the app takes all carry a record
    DeviceBroadcast notice{.deviceType = static_cast<int>(header->dbch_devicetype)};
    if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
        const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(header);
        notice.unitMask = volume->dbcv_unitmask;
        notice.flags = volume->dbcv_flags;
    }
    app_.OnDeviceChange(static_cast<unsigned>(event), notice);
}

// Every way out ends here; while a job runs the window stays, with a beep.
void MainDialog::Close(HWND dialog, int code) {
    if (!window_.CloseEnabled() || !app_.CanClose()) {
        MessageBeep(MB_OK);
        return;
    }
    EndDialog(dialog, code);
}

}  // namespace tavrix::win32
