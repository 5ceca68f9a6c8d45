#include "win32/win32_window.h"

#include <commctrl.h>

#include <exception>
#include <optional>
#include <type_traits>

#include "winapi/wide_text.h"

namespace tavrix::win32 {
namespace {

// The status line is one line high: it shows the text up to its first line end.
std::wstring FirstLine(const std::wstring& text) { return text.substr(0, text.find_first_of(L"\r\n")); }

struct CarriedCall {
    const std::function<void()>* call = nullptr;
    std::exception_ptr error;
};

std::wstring WindowText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

std::wstring ListRowText(HWND list, int index) {
    const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == CB_ERR ? 0 : static_cast<std::size_t>(got));
    return text;
}

int ListCount(HWND list) {
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    return count == CB_ERR ? 0 : static_cast<int>(count);
}

int ListSelection(HWND list) {
    const LRESULT sel = SendMessageW(list, CB_GETCURSEL, 0, 0);
    return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

}  // namespace

void Win32Window::Attach(HWND dialog) {
    windowThread_ = GetCurrentThreadId();
    dialog_ = dialog;
}

void Win32Window::Detach() { dialog_ = nullptr; }

void Win32Window::RunCarried(LPARAM call) {
    auto* carried = reinterpret_cast<CarriedCall*>(call);
    try {
        (*carried->call)();
    } catch (...) {
        carried->error = std::current_exception();  // thrown again on the caller's thread
    }
}

void Win32Window::Run(const std::function<void()>& call) {
    const HWND dialog = dialog_.load();
    if (!dialog) return;
    if (GetCurrentThreadId() == windowThread_) return call();
    CarriedCall carried{&call, {}};
    // Not done when the window has gone meanwhile: like any call after its end.
    if (SendMessageW(dialog, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&carried)) != kCallDone) return;
    if (carried.error) std::rethrow_exception(carried.error);
}

template <class F>
auto Win32Window::OnWindowThread(F&& f) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        Run(f);
    } else {
        std::optional<Result> result;
        Run([&] { result.emplace(f()); });
        return result ? std::move(*result) : Result{};
    }
}

void Win32Window::EnableControl(int id, bool enable) {
    OnWindowThread([&] { EnableWindow(Control(id), enable ? TRUE : FALSE); });
}

// The system menu's Close item also stands for the title-bar button and Alt+F4.
void Win32Window::EnableClose(bool enable) {
    OnWindowThread([&] {
        closeEnabled_ = enable;
        EnableMenuItem(GetSystemMenu(dialog_.load(), FALSE), SC_CLOSE, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    });
}

void Win32Window::SetProgress(int percent) {
    OnWindowThread([&] { SendMessageW(Control(kIdProgressBar), PBM_SETPOS, static_cast<WPARAM>(percent), 0); });
}

void Win32Window::StartTimer(int id, std::chrono::milliseconds period) {
    OnWindowThread([&] {
        // The same id again starts its period anew.
        SetTimer(dialog_.load(), static_cast<UINT_PTR>(id), static_cast<UINT>(period.count()), nullptr);
    });
}

void Win32Window::StopTimer(int id) {
    OnWindowThread([&] { KillTimer(dialog_.load(), static_cast<UINT_PTR>(id)); });
}

void Win32Window::SetControlText(int id, std::string_view text) {
    OnWindowThread([&] {
        const std::wstring wide = Utf8ToWide(text);
        if (id == kIdStatusLine) {
            // One line shows; the whole text is kept for ControlText.
            statusText_ = wide;
            SetWindowTextW(Control(id), FirstLine(wide).c_str());
        } else if (id != kIdDiskList) {
            SetWindowTextW(Control(id), wide.c_str());
        }
    });
}

std::string Win32Window::ControlText(int id) {
    return OnWindowThread([&] {
        if (id == kIdStatusLine) return WideToUtf8(statusText_);
        const HWND control = Control(id);
        if (id == kIdDiskList) return WideToUtf8(ListRowText(control, ListSelection(control)));
        return WideToUtf8(WindowText(control));
    });
}

// On the calling thread: the worker's boxes are the worker's own, owned by
// the dialog, which stays usable for the calls the worker carries to it.
void Win32Window::ShowMessageBox(MessageBoxKind kind, std::string_view text) {
    const UINT type = kind == MessageBoxKind::kApplication ? MB_OK | MB_ICONEXCLAMATION : MB_OK;
    MessageBoxW(dialog_.load(), Utf8ToWide(text).c_str(), L"Dravolin", type);
}

void Win32Window::ResetRows(int id) {
    OnWindowThread([&] { SendMessageW(Control(id), CB_RESETCONTENT, 0, 0); });
}

// The list is unsorted, so a row goes at the end; an empty list gets no selection.
void Win32Window::AppendRow(int id, std::string_view text) {
    OnWindowThread([&] {
        const std::wstring wide = Utf8ToWide(text);
        SendMessageW(Control(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    });
}

void Win32Window::DeleteRow(int id, int index) {
    OnWindowThread([&] {
        const HWND list = Control(id);
        if (index < 0 || index >= ListCount(list)) return;
        // A deleted row takes the selection with it; rows after it move up with theirs.
        const int selected = ListSelection(list);
        SendMessageW(list, CB_DELETESTRING, static_cast<WPARAM>(index), 0);
        const int now = selected == index ? -1 : selected > index ? selected - 1 : selected;
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(now), 0);
    });
}

int Win32Window::RowCount(int id) {
    return OnWindowThread([&] { return ListCount(Control(id)); });
}

std::string Win32Window::RowText(int id, int index) {
    return OnWindowThread([&] {
        const HWND list = Control(id);
        return index >= 0 && index < ListCount(list) ? WideToUtf8(ListRowText(list, index)) : std::string();
    });
}

int Win32Window::SelectedRow(int id) {
    return OnWindowThread([&] { return ListSelection(Control(id)); });
}

void Win32Window::SelectRow(int id, int index) {
    OnWindowThread([&] {
        const HWND list = Control(id);
        const int row = index >= 0 && index < ListCount(list) ? index : -1;
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    });
}

}  // namespace tavrix::win32
