#pragma once
// One line per request: method, target (path and query), the form fields,
// status, body bytes and duration, and what was done to the reply if
// anything. Lines from different threads never mix.

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::server {

struct LogRecord {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;  // decoded
    int status = 0;
    std::uint64_t bodyBytes = 0;
    std::int64_t durationMs = 0;
    std::string note;
};

// Such as: POST /rs/user/getFiles dirPath="/allfile" sn="AB12" -> 200 512 B 3 ms
// Control bytes, quotes and backslashes in values are escaped, so that one
// request stays on one line.
std::string FormatLogLine(const LogRecord& record);

class RequestLog {
public:
    explicit RequestLog(std::ostream& out) : out_(out) {}
    void Write(const LogRecord& record);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

}  // namespace tavrix::server
