#pragma once
// A SystemPort with a fixed clock, pauses that only count, and the narrow
// code page taken as UTF-8 unless a test gives a conversion.

#include <functional>
#include <string>
#include <vector>

#include "ports/system_port.h"

namespace tavrix::test {

class FakeSystem final : public SystemPort {
public:
    LocalTime now{2024, 5, 6, 7, 8, 9};
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> traces;
    std::function<std::string(std::string_view)> narrow;

    LocalTime Now() override { return now; }
    void Sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
    std::string NarrowToText(std::string_view s) override {
        return narrow ? narrow(s) : std::string(s);
    }
    void Trace(std::string_view line) override { traces.emplace_back(line); }
};

}  // namespace tavrix::test
