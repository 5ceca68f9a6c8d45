/*
 * Builds and recognises the temporary names a job writes: prefix, dot, tag, dot, number, suffix. A
 * tag is eight hex digits drawn from std::random_device. IsTempName looks only at prefix and
 * suffix, so it matches any job's name; IsTempNameOf also requires the given tag.
 */
#include "device/temp_names.h"

#include <cstdint>
#include <random>

namespace tavrix {
namespace {

constexpr std::string_view kPrefix = "~tavrix-update";
constexpr std::string_view kSuffix = ".tmp";

}  // namespace

std::string NewJobTag() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::uint32_t bits = random();
    std::string tag(8, '0');
    // Low nibble first, so eight digits use all 32 bits, read back to front.
    for (char& digit : tag) {
        digit = kHex[bits & 0xF];
        bits >>= 4;
    }
    return tag;
}

std::string TempName(std::string_view tag, int number) {
    return std::string(kPrefix) + "." + std::string(tag) + "." + std::to_string(number) + std::string(kSuffix);
}

bool IsTempName(std::string_view name) {
    return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

bool IsTempNameOf(std::string_view name, std::string_view tag) {
    // The dot after the tag stops a tag matching a longer one that starts with it.
    const std::string start = std::string(kPrefix) + "." + std::string(tag) + ".";
    return IsTempName(name) && name.starts_with(start);
}

}  // namespace tavrix
