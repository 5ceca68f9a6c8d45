#pragma once
// WindowPort on the dialog's controls. The update worker calls it from its
// own thread; a control belongs to the window's thread, so each call from
// elsewhere is carried there by SendMessageW of kRunOnWindowThread, which
// returns once the dialog procedure has run it. A call on the window's own
// thread runs at once. Message boxes are the exception: they run on the
// calling thread, owned by the dialog, and return on OK.

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "ports/window_port.h"

namespace tavrix::win32 {

// The private message that carries a call to the window's thread; its
// lParam is the call (a CarriedCall*), and the dialog's result kCallDone.
inline constexpr UINT kRunOnWindowThread = WM_APP + 1;
inline constexpr LONG_PTR kCallDone = 1;

class Win32Window final : public WindowPort {
public:
    // On the window's thread, as the dialog starts and as it is destroyed.
    // Outside them, calls find no window and do nothing.
    void Attach(HWND dialog);
    void Detach();
    HWND Dialog() const { return dialog_.load(); }

    // The dialog procedure's part of the bridge: runs the call carried in
    // `lParam` of kRunOnWindowThread.
    static void RunCarried(LPARAM call);

    // Whether the Close command is on: window thread only.
    bool CloseEnabled() const { return closeEnabled_; }

    void EnableControl(int id, bool enable) override;
    void EnableClose(bool enable) override;
    void SetProgress(int percent) override;
    void StartTimer(int id, std::chrono::milliseconds period) override;
    void StopTimer(int id) override;

    void SetControlText(int id, std::string_view text) override;
    std::string ControlText(int id) override;
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override;

    void ResetRows(int id) override;
    void AppendRow(int id, std::string_view text) override;
    void DeleteRow(int id, int index) override;
    int RowCount(int id) override;
    std::string RowText(int id, int index) override;
    int SelectedRow(int id) override;
    void SelectRow(int id, int index) override;

private:
    void Run(const std::function<void()>& call);
    template <class F>
    auto OnWindowThread(F&& f);
    HWND Control(int id) const { return GetDlgItem(dialog_.load(), id); }

    std::atomic<HWND> dialog_{nullptr};
    std::atomic<DWORD> windowThread_{0};
    // Window thread only.
    std::wstring statusText_;
    bool closeEnabled_ = true;
};

}  // namespace tavrix::win32
