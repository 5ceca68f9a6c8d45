/*
 * Prints the window's status line and message boxes to the given stream, each write under the
 * mutex so that writes from different threads do not interleave.
 */
#include "cli/console_window.h"

#include <string>

namespace tavrix::cli {

void ConsoleWindow::SetControlText(int id, std::string_view text) {
    // Only the status line is printed; the texts of every other control are dropped.
    if (id != kIdStatusLine) return;
    std::lock_guard lock(mutex_);
    // Without a CR or LF, find_first_of returns npos and the whole text is printed.
    out_ << "status: " << text.substr(0, text.find_first_of("\r\n")) << std::endl;
}

void ConsoleWindow::ShowMessageBox(MessageBoxKind, std::string_view text) {
    std::string shown;
    // Because pos may equal the size, a text ending in CR LF still gets a last, empty piece;
    // "A\r\nB" becomes "A", then a line break, nine spaces and "B".
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        if (pos > 0) shown += "\n         ";
        shown += text.substr(pos, end - pos);
        pos = end + 2;
    }
    std::lock_guard lock(mutex_);
    out_ << "message: " << shown << std::endl;
}

}  // namespace tavrix::cli
