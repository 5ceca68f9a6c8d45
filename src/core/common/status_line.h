#pragma once
// The window's status line and the text it holds (statusText): every text
// the job shows goes through here, message boxes included, so that the last
// one is known.

#include <string>
#include <string_view>

#include "ports/window_port.h"

namespace tavrix {

class StatusLine {
public:
    explicit StatusLine(WindowPort& window) : window_(window) {}

    // Puts `text` into statusText and shows it in the status line.
    void Show(std::string_view text) {
        text_ = text;
        window_.SetControlText(kIdStatusLine, text_);
    }
    // Keeps `text` as statusText without showing it (a message box shows it).
    void Keep(std::string_view text) { text_ = text; }
    // Shows statusText again (after a message box, or a kept text).
    void ShowKept() { window_.SetControlText(kIdStatusLine, text_); }
    void Clear() { text_.clear(); }
    const std::string& Text() const { return text_; }

private:
    WindowPort& window_;
    std::string text_;
};

}  // namespace tavrix
