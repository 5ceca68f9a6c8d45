#pragma once
// What the core needs from the operating system besides files and windows:
// the local time, pauses and a trace output.

#include <chrono>
#include <string>
#include <string_view>

namespace tavrix {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

class SystemPort {
public:
    virtual ~SystemPort() = default;
    virtual LocalTime Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // A diagnostic line for developers; the user never sees it.
    virtual void Trace(std::string_view line) = 0;
};

}  // namespace tavrix
