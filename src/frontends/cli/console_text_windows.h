#pragma once
// Text (UTF-8) to a Windows console as Unicode: the console shows bytes in
// its own code page ("donnÃ©es" for "données"), but takes UTF-16 as it is
// (WriteConsoleW). A pipe or a file gets the UTF-8 bytes unchanged. Decided
// per handle: only a console has a console mode.

#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace tavrix::cli {

class ConsoleTextWriter {
public:
    // `out` (a HANDLE) stays the caller's.
    explicit ConsoleTextWriter(void* out);

    bool ToConsole() const { return console_; }
    // Writes all of `utf8`, or fails. To a console, a sequence that the end
    // of `utf8` cuts short waits for the rest in the next write.
    bool Write(std::string_view utf8);

private:
    bool WriteWide(const std::wstring& text);

    void* out_;
    bool console_;
    std::string pending_;  // the start of a sequence cut short, for a console
};

// A stream buffer over a ConsoleTextWriter: unbuffered to a console, so text
// shows as it is written; buffered to a pipe or a file until flushed.
std::unique_ptr<std::streambuf> MakeConsoleTextBuffer(void* out);

}  // namespace tavrix::cli
