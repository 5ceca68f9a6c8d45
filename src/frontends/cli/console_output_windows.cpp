/*
 * Points std::cout and std::cerr on Windows at stream buffers that take UTF-8 text. For a console,
 * ConsoleTextWriter holds back a trailing incomplete UTF-8 sequence in pending_, converts the
 * whole part to UTF-16 and writes it with WriteConsoleW. Any other handle (pipe, file) gets the
 * raw bytes through WriteFile. ConsoleTextBuffer buffers 4096 bytes only for non-console handles.
 * UseTerminalText installs one buffer for each standard handle that exists.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <utility>

#include "cli/console_output.h"
#include "cli/console_text_windows.h"

namespace tavrix::cli {
namespace {

// How many bytes the sequence led by `lead` takes; 1 for a byte that leads
// none (the converter then shows it as U+FFFD).
std::size_t SequenceLength(unsigned char lead) {
    // F0–F7 lead four bytes, E0–EF three and C0–DF two; F8–FF and every byte below C0 count as
    // one, so 0xE2 gives 3 and 0xF8 gives 1.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Where the last whole sequence of `text` ends: before a lead byte whose
// continuation bytes are not all there yet.
std::size_t WholeLength(std::string_view text) {
    // Looks back at most three bytes for the last lead. For text ending E2 82, back 2 finds E2,
    // which needs 3 > 2, so the whole part stops before E2 and both bytes wait.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        return SequenceLength(byte) > back ? text.size() - back : text.size();
    }
    return text.size();
}

class ConsoleTextBuffer final : public std::streambuf {
public:
    explicit ConsoleTextBuffer(void* out) : writer_(out) {
        // Only a non-console handle gets a put area. For a console, pbase() stays null, so every
        // put goes straight to the writer, which does its own holding back.
        if (!writer_.ToConsole()) setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~ConsoleTextBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (!WritePut()) return traits_type::eof();
        // EOF asks only for the flush just done, which still counts as success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        if (pbase() != nullptr) {
            *pptr() = one;
            pbump(1);
            return c;
        }
        return writer_.Write(std::string_view(&one, 1)) ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (pbase() != nullptr) return std::streambuf::xsputn(text, count);  // into the buffer
        return writer_.Write(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
    }

    int sync() override { return WritePut() ? 0 : -1; }

private:
    bool WritePut() {
        if (pbase() == nullptr || pptr() == pbase()) return true;
        const std::string_view put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return writer_.Write(put);
    }

    ConsoleTextWriter writer_;
    std::array<char, 4096> buffer_{};
};

}  // namespace

ConsoleTextWriter::ConsoleTextWriter(void* out) : out_(out) {
    DWORD mode = 0;
    console_ = ::GetConsoleMode(out, &mode) != 0;
}

bool ConsoleTextWriter::Write(std::string_view utf8) {
    if (!console_) {
        while (!utf8.empty()) {
            DWORD written = 0;
            // WriteFile takes a DWORD count, so at most 1 << 30 bytes go per call, and a short
            // write resumes after the bytes written.
            const auto ask = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1u << 30));
            if (!::WriteFile(out_, utf8.data(), ask, &written, nullptr) || written == 0) return false;
            utf8.remove_prefix(written);
        }
        return true;
    }
    pending_.append(utf8);
    const std::size_t whole = WholeLength(pending_);
    // Nothing whole yet, so the partial sequence stays in pending_ until a later write completes
    // it.
    if (whole == 0) return true;
    const int length = static_cast<int>(whole);
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), length, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    if (wide == 0 || ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), length, text.data(), wide) != wide) {
        // A failed conversion drops everything held, so the next write starts from empty.
        pending_.clear();
        return false;
    }
    pending_.erase(0, whole);
    return WriteWide(text);
}

bool ConsoleTextWriter::WriteWide(const std::wstring& text) {
    // In pieces the console surely takes, none ending inside a surrogate pair.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t done = 0; done < text.size();) {
        std::size_t ask = std::min(text.size() - done, kPiece);
        // Trims a trailing high surrogate so that it opens the next piece, together with its low
        // half.
        if (ask > 1 && IS_HIGH_SURROGATE(text[done + ask - 1])) --ask;
        DWORD written = 0;
        if (!::WriteConsoleW(out_, text.data() + done, static_cast<DWORD>(ask), &written, nullptr) || written == 0)
            return false;
        // Advances by what the console took, so a partial write goes on from there.
        done += written;
    }
    return true;
}

std::unique_ptr<std::streambuf> MakeConsoleTextBuffer(void* out) { return std::make_unique<ConsoleTextBuffer>(out); }

void UseTerminalText() {
    // The buffers stay for the program's life: the streams are flushed as it ends.
    for (const auto& [stream, id] :
         {std::pair{&std::cout, STD_OUTPUT_HANDLE}, std::pair{&std::cerr, STD_ERROR_HANDLE}}) {
        const HANDLE out = ::GetStdHandle(id);
        if (out == nullptr || out == INVALID_HANDLE_VALUE) continue;  // nowhere to write: as it was
        stream->rdbuf(MakeConsoleTextBuffer(out).release());
    }
}

}  // namespace tavrix::cli
