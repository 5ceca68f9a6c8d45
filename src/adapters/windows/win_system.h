#pragma once
// Local time, pauses, the ANSI code page and the debugger's output on Windows.

#include "ports/system_port.h"

namespace tavrix {

class WinSystem final : public SystemPort {
public:
    LocalTime Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    // From the system's ANSI code page (CP_ACP).
    std::string NarrowToText(std::string_view narrow) override;
    // To a debugger or a debug-output viewer (OutputDebugStringW).
    void Trace(std::string_view line) override;
};

}  // namespace tavrix
