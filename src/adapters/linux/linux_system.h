#pragma once
// Local time, pauses and the locale's narrow character set on Linux.

#include <mutex>
#include <string>

#include "ports/system_port.h"

namespace tavrix {

class LinuxSystem final : public SystemPort {
public:
    // `codeset`: the narrow character set, by default the current locale's
    // (the program calls setlocale at start-up).
    explicit LinuxSystem(std::string codeset = CurrentCodeset());
    ~LinuxSystem() override;

    LocalTime Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    std::string NarrowToText(std::string_view narrow) override;
    void Trace(std::string_view line) override;  // to standard error

    static std::string CurrentCodeset();

private:
    std::string codeset_;
    bool identity_;
    void* iconv_ = nullptr;  // iconv_t, from codeset_ to UTF-8
    std::mutex mutex_;       // iconv_t keeps state between calls
};

}  // namespace tavrix
