#pragma once
// Local time and pauses on Linux.

#include "ports/system_port.h"

namespace tavrix {

class LinuxSystem final : public SystemPort {
public:
    LocalTime Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    void Trace(std::string_view line) override;  // to standard error
};

}  // namespace tavrix
