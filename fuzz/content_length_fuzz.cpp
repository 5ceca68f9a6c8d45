// The Content-Length rule on raw reply headers. Checks, for any header text,
// the documented rule computed another way (lower-cased copy, digits compared
// as text instead of accumulated), that the value stays in 32 bits, and that
// nothing after the line of the first field changes the result.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shared/content_length.h"

namespace {

std::optional<std::int64_t> Expected(std::string_view headers) {
    std::string lower(headers);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("content-length:");
    if (at == std::string::npos) return std::nullopt;
    const std::size_t from = at + 15;
    const std::size_t lineEnd = std::min(headers.find('\n', from), headers.size());
    std::string squeezed;
    for (std::size_t i = from; i < lineEnd; ++i)
        if (!std::isspace(static_cast<unsigned char>(headers[i]))) squeezed += headers[i];

    std::size_t i = 0;
    bool negative = false;
    if (!squeezed.empty() && (squeezed[0] == '+' || squeezed[0] == '-')) negative = squeezed[i++] == '-';
    std::string digits;
    while (i < squeezed.size() && squeezed[i] >= '0' && squeezed[i] <= '9') digits += squeezed[i++];
    if (digits.empty()) return std::nullopt;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Compared as decimal text: longer than ten digits, or ten digits above
    // the limit, is out of range and clamps.
    const std::string limit = negative ? "2147483648" : "2147483647";
    const bool over = digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
    if (over) return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = digits.empty() ? 0 : std::stoll(digits);
    return negative ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view headers(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int64_t> declared = tavrix::DeclaredContentLength(headers);
    const std::optional<std::int64_t> expected = Expected(headers);
    FUZZ_CHECK(declared.has_value() == expected.has_value());
    if (!declared) return 0;
    FUZZ_CHECK(*declared == *expected);
    FUZZ_CHECK(*declared >= std::numeric_limits<std::int32_t>::min());
    FUZZ_CHECK(*declared <= std::numeric_limits<std::int32_t>::max());

    // A later field (a second Content-Length, a trailer) never counts once
    // the first field's line has ended.
    std::string lower(headers);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t lineEnd = headers.find('\n', lower.find("content-length:"));
    if (lineEnd != std::string_view::npos) {
        const std::string more = std::string(headers) + "Content-Length: 12345\r\n";
        FUZZ_CHECK(tavrix::DeclaredContentLength(more) == declared);
    }
    return 0;
}
