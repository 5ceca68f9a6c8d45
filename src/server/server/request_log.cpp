/*
 * Formats a LogRecord as one escaped line and writes it under a mutex, so each request's line
 * reaches the stream intact.
 */
#include "server/request_log.h"

namespace tavrix::server {
namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const unsigned char c : text) {
        // Quotes and backslashes get a backslash, so a value's closing quote stays unambiguous.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string FormatLogLine(const LogRecord& record) {
    std::string line;
    AppendEscaped(line, record.method);
    line += ' ';
    AppendEscaped(line, record.target);
    for (const auto& [name, value] : record.fields) {
        line += ' ';
        AppendEscaped(line, name);
        line += "=\"";
        AppendEscaped(line, value);
        line += '"';
    }
    // Example: status 200, 512 bytes and 3 ms give " -> 200 512 B 3 ms".
    line += " -> " + std::to_string(record.status) + ' ' + std::to_string(record.bodyBytes) +
            " B " + std::to_string(record.durationMs) + " ms";
    if (!record.note.empty()) {
        line += " [";
        AppendEscaped(line, record.note);
        line += ']';
    }
    return line;
}

void RequestLog::Write(const LogRecord& record) {
    // The line and its end in one piece: one write per request.
    std::string line = FormatLogLine(record);
    line += '\n';
    // The line is formatted before the lock, so the mutex is held only for the write and the
    // flush.
    const std::lock_guard lock(mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
}

}  // namespace tavrix::server
