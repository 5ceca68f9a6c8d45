#pragma once
// Local time, pauses and the debugger's output on Windows.

#include "ports/system_port.h"

namespace tavrix {

class WinSystem final : public SystemPort {
public:
    LocalTime Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    // To a debugger or a debug-output viewer (OutputDebugStringW).
    void Trace(std::string_view line) override;
};

}  // namespace tavrix
