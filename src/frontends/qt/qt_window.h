#pragma once
// WindowPort on the Qt dialog. Every call may come from any thread: on the
// GUI thread it is done at once, from elsewhere it is carried to the GUI
// thread and the caller waits until it is done (message boxes: until OK).

#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "ports/drive_table.h"
#include "ports/window_port.h"
#include "qt/gui_thread.h"

class QTimer;

namespace tavrix::qt {

class MainDialog;

class QtWindow final : public WindowPort {
public:
    // On the GUI thread. `drives` gives each DISK row the folder its volume
    // is mounted on, as a tooltip.
    QtWindow(MainDialog& dialog, DriveTable& drives);
    ~QtWindow() override;

    // Where the timers' ticks go (the app's OnTimer), on the GUI thread.
    void SetTimerHandler(std::function<void(int)> handler);
    // Runs `call` later on the GUI thread; returns at once, from any thread.
    void Post(std::function<void()> call) { gui_.Post(std::move(call)); }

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

    // Whether timer `id` runs; GUI thread only.
    bool TimerActive(int id) const;

private:
    template <class F>
    auto OnGui(F&& f);
    QString MountFolderTip(const QString& rowText);

    MainDialog& dialog_;
    DriveTable& drives_;
    GuiThread gui_;
    std::function<void(int)> timerHandler_;
    std::map<int, std::unique_ptr<QTimer>> timers_;  // GUI thread only
};

// The message box's text: CR LF line breaks as plain line breaks.
QString MessageText(std::string_view text);

}  // namespace tavrix::qt
