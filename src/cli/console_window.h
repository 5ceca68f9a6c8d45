#pragma once
// The window of the terminal front end: every status-line change prints
// "status: " and the text's first line; every message box prints "message: "
// and its text, each CR LF a line break with the following lines indented,
// and is answered OK at once.

#include <mutex>
#include <ostream>

#include "ports/window_port.h"

namespace tavrix::cli {

class ConsoleWindow final : public WindowPort {
public:
    explicit ConsoleWindow(std::ostream& out) : out_(out) {}
    void SetControlText(int id, std::string_view text) override;
    void ShowMessageBox(MessageBoxKind kind, std::string_view text) override;

private:
    std::ostream& out_;
    std::mutex mutex_;
};

}  // namespace tavrix::cli
