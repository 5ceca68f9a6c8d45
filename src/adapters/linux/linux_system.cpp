#include "linux_system.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <thread>

namespace tavrix {
namespace {

const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

bool IsUtf8(const std::string& codeset) {
    return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" || codeset == "utf8";
}

}  // namespace

std::string LinuxSystem::CurrentCodeset() { return nl_langinfo(CODESET); }

LinuxSystem::LinuxSystem(std::string codeset)
    : codeset_(std::move(codeset)), identity_(IsUtf8(codeset_)) {
    if (!identity_) {
        iconv_t cd = iconv_open("UTF-8", codeset_.c_str());
        if (cd != kNoIconv) iconv_ = cd;
    }
}

LinuxSystem::~LinuxSystem() {
    if (iconv_ != nullptr) iconv_close(static_cast<iconv_t>(iconv_));
}

LocalTime LinuxSystem::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void LinuxSystem::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::string LinuxSystem::NarrowToText(std::string_view narrow) {
    if (identity_ || iconv_ == nullptr) return std::string(narrow);
    std::lock_guard lock(mutex_);
    iconv_t cd = static_cast<iconv_t>(iconv_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state

    std::string out;
    char* in = const_cast<char*>(narrow.data());
    std::size_t inLeft = narrow.size();
    char chunk[256];
    while (inLeft > 0) {
        char* dst = chunk;
        std::size_t dstLeft = sizeof chunk;
        const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk, sizeof chunk - dstLeft);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the code page does not define: show it as '?' and go on.
            out += '?';
            ++in;
            --inLeft;
        }
    }
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk, sizeof chunk - dstLeft);
    return out;
}

}  // namespace tavrix

namespace tavrix {

void LinuxSystem::Trace(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tavrix
