/*
 * Prints the terminal window's output: status lines and message boxes go to the text stream, and
 * the progress bar is redrawn in place with a carriage return on its own stream. The SN text and
 * the DISK rows are kept in memory. One mutex guards the streams, the bar state and the stored
 * text. EndBarLine expects that mutex to be held already, and it ends a drawn bar line before
 * other text is printed.
 */
#include "cli/console_window.h"

#include <string>

namespace tavrix::cli {

void ConsoleWindow::SetProgress(int percent) {
    if (bar_ == nullptr) return;
    std::lock_guard lock(mutex_);
    constexpr int kWidth = 40;
    // Integer arithmetic: 37% gives 37 * 40 / 100 = 14 '#' marks and 26 spaces.
    const int filled = percent * kWidth / 100;
    *bar_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << percent << "%"
          << std::flush;
    barShown_ = true;
}

// A text line after the bar starts on a line of its own.
void ConsoleWindow::EndBarLine() {
    // barShown_ is only set after drawing to a non-null bar_, so the dereference below needs no
    // null check.
    if (!barShown_) return;
    *bar_ << "\n" << std::flush;
    barShown_ = false;
}

void ConsoleWindow::SetControlText(int id, std::string_view text) {
    std::lock_guard lock(mutex_);
    // The SN text is stored but not printed, so that ControlText can return it later.
    if (id == kIdSnField) snText_ = text;
    if (id != kIdStatusLine) return;
    EndBarLine();
    // Only the text up to the first CR or LF is printed; with no line break, find_first_of gives
    // npos and substr keeps the whole text.
    out_ << "status: " << text.substr(0, text.find_first_of("\r\n")) << std::endl;
}

std::string ConsoleWindow::ControlText(int id) {
    std::lock_guard lock(mutex_);
    // Any other control reads back as empty.
    return id == kIdSnField ? snText_ : std::string();
}

void ConsoleWindow::ShowMessageBox(MessageBoxKind, std::string_view text) {
    std::string shown;
    // Splits on CR LF, and pos steps past each one: "a\r\nb" gives "a", then a newline, nine
    // spaces to line up under "message: ", and "b". The <= lets an empty text or a trailing CR LF
    // add a last empty piece.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        if (pos > 0) shown += "\n         ";
        shown += text.substr(pos, end - pos);
        pos = end + 2;
    }
    // The text is built before the lock is taken, so the lock is held only while printing.
    std::lock_guard lock(mutex_);
    EndBarLine();
    out_ << "message: " << shown << std::endl;
}

}  // namespace tavrix::cli

namespace tavrix::cli {

// The control id is ignored: the DISK list is the only list kept.
void ConsoleWindow::ResetRows(int) {
    std::lock_guard lock(mutex_);
    rows_.Reset();
}

void ConsoleWindow::AppendRow(int, std::string_view text) {
    std::lock_guard lock(mutex_);
    rows_.Append(text);
}

void ConsoleWindow::DeleteRow(int, int index) {
    std::lock_guard lock(mutex_);
    rows_.Delete(index);
}

int ConsoleWindow::RowCount(int) {
    std::lock_guard lock(mutex_);
    return rows_.Count();
}

std::string ConsoleWindow::RowText(int, int index) {
    std::lock_guard lock(mutex_);
    return rows_.Text(index);
}

int ConsoleWindow::SelectedRow(int) {
    std::lock_guard lock(mutex_);
    return rows_.Selected();
}

void ConsoleWindow::SelectRow(int, int index) {
    std::lock_guard lock(mutex_);
    rows_.Select(index);
}

}  // namespace tavrix::cli
