#pragma once
// The main window as the core sees it: controls addressed by id, and message
// boxes. Calls may come from the update worker; the window carries each to
// its own thread and returns when it is done.

#include <chrono>
#include <string>
#include <string_view>

namespace tavrix {

enum ControlId : int {
    kIdDiskList = 1000,
    kIdSnField = 1001,
    kIdUpdateButton = 1005,
    kIdProgressBar = 1008,
    kIdStatusLine = 1009,
};

enum class MessageBoxKind {
    kWindow,       // owned by the main window: OK, no icon, caption "Dravolin"
    kApplication,  // the application's own: OK, exclamation icon, caption "Dravolin"
};

inline constexpr int kProgressTimerId = 1;

class WindowPort {
public:
    virtual ~WindowPort() = default;
    virtual void EnableControl(int id, bool enable) = 0;
    // Grays (false) or enables the window's Close command (title-bar button,
    // system menu, Alt+F4).
    virtual void EnableClose(bool enable) = 0;
    // The progress bar's position, 0 to 100.
    virtual void SetProgress(int percent) = 0;
    // A timer whose ticks come to the app's OnTimer(id) on the window's thread.
    virtual void StartTimer(int id, std::chrono::milliseconds period) = 0;
    virtual void StopTimer(int id) = 0;

    virtual void SetControlText(int id, std::string_view text) = 0;
    virtual std::string ControlText(int id) = 0;
    // Returns when the user has pressed OK.
    virtual void ShowMessageBox(MessageBoxKind kind, std::string_view text) = 0;

    // The rows of a drop-down list, by index from 0; -1 stands for "none".
    virtual void ResetRows(int id) = 0;
    virtual void AppendRow(int id, std::string_view text) = 0;
    virtual void DeleteRow(int id, int index) = 0;
    virtual int RowCount(int id) = 0;
    virtual std::string RowText(int id, int index) = 0;
    virtual int SelectedRow(int id) = 0;
    virtual void SelectRow(int id, int index) = 0;
};

}  // namespace tavrix
