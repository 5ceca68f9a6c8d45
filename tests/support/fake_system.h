#pragma once
// A SystemPort with a fixed clock and pauses that only count.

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

    LocalTime Now() override { return now; }
    void Sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
    void Trace(std::string_view line) override { traces.emplace_back(line); }
};

}  // namespace tavrix::test
