/*
 * Gives the local wall-clock time, a pause of the calling thread, and trace lines written
 * unbuffered to standard error.
 */
#include "linux_system.h"

#include <cstdio>
#include <ctime>
#include <thread>

namespace tavrix {

LocalTime LinuxSystem::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // std::tm counts years from 1900 and months from 0, so both are shifted back.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void LinuxSystem::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void LinuxSystem::Trace(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tavrix
