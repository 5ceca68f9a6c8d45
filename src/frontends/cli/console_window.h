#pragma once
// The window of the terminal front end: every status-line change prints
// "status: " and the text's first line; every message box prints "message: "
// and its text, each CR LF a line break with the following lines indented,
// and is answered OK at once. The SN field and the DISK list are kept in
// memory for the front end to print; the progress bar is drawn on one line
// that is redrawn in place.

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ports/list_rows.h"
#include "ports/window_port.h"

namespace tavrix::cli {

class ConsoleWindow final : public WindowPort {
public:
    // `bar`: where the progress bar is drawn (standard error when it is a
    // terminal), or null for none.
    ConsoleWindow(std::ostream& out, std::ostream* bar) : out_(out), bar_(bar) {}

    void EnableControl(int, bool) override {}
    void EnableClose(bool) override {}
    void SetProgress(int percent) override;
    void StartTimer(int, std::chrono::milliseconds) override { timerRunning_ = true; }
    void StopTimer(int) override { timerRunning_ = false; }
    bool TimerRunning() const { return timerRunning_; }

    void SetControlText(int id, std::string_view text) override;
    std::string ControlText(int id) override;
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override;

    // The DISK list, kept in memory.
    void ResetRows(int id) override;
    void AppendRow(int id, std::string_view text) override;
    void DeleteRow(int id, int index) override;
    int RowCount(int id) override;
    std::string RowText(int id, int index) override;
    int SelectedRow(int id) override;
    void SelectRow(int id, int index) override;

private:
    void EndBarLine();

    std::ostream& out_;
    std::ostream* bar_;
    bool barShown_ = false;
    std::atomic<bool> timerRunning_{false};
    std::mutex mutex_;
    std::string snText_;
    ListRows rows_;
};

}  // namespace tavrix::cli
