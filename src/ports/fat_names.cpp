#include "ports/fat_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "ports/upcase_table.h"

namespace tavrix {

namespace {

constexpr char32_t kAsciiEnd = 0x80;
constexpr char32_t kBmpEnd = 0x10000;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kCodePointLast = 0x10FFFF;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// What one character of the name folds to: at most three bytes of UTF-8 for
// a BMP character, four copied for one beyond, one for a stray byte.
struct Piece {
    std::array<char, 4> bytes{};
    std::size_t size = 0;
};

// The code point beyond ASCII that begins `text` and its length in bytes;
// length 0 when the first byte does not begin one in valid UTF-8 (overlong
// forms, encoded surrogates and cut-off sequences are not valid).
struct Decoded {
    char32_t point = 0;
    std::size_t length = 0;
};

Decoded DecodeFront(std::string_view text) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    Decoded decoded;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        decoded = {.point = lead & 0x1Fu, .length = 2};
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        decoded = {.point = lead & 0x0Fu, .length = 3};
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        decoded = {.point = lead & 0x07u, .length = 4};
        least = kBmpEnd;
    } else {
        return {};
    }
    if (text.size() < decoded.length) return {};
    for (std::size_t i = 1; i < decoded.length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        decoded.point = (decoded.point << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = decoded.point >= kSurrogateFirst && decoded.point <= kSurrogateLast;
    if (decoded.point < least || decoded.point > kCodePointLast || surrogate) return {};
    return decoded;
}

Piece Utf8Of(char16_t unit) {
    Piece piece;
    const auto put = [&piece](unsigned value) { piece.bytes[piece.size++] = static_cast<char>(value); };
    if (unit < kAsciiEnd) {
        put(unit);
    } else if (unit < 0x800) {
        put(0xC0u | (unit >> 6));
        put(0x80u | (unit & 0x3Fu));
    } else {
        put(0xE0u | (unit >> 12));
        put(0x80u | ((unit >> 6) & 0x3Fu));
        put(0x80u | (unit & 0x3Fu));
    }
    return piece;
}

// Folds the character at the front of `rest` and takes it off.
Piece FoldFront(std::string_view& rest) {
    Piece piece;
    if (static_cast<unsigned char>(rest.front()) < kAsciiEnd) {
        piece.bytes[piece.size++] = AsciiUpper(rest.front());
        rest.remove_prefix(1);
        return piece;
    }
    const Decoded decoded = DecodeFront(rest);
    if (decoded.length == 0 || decoded.point >= kBmpEnd) {
        piece.size = std::max<std::size_t>(decoded.length, 1);
        std::copy_n(rest.begin(), piece.size, piece.bytes.begin());
    } else {
        piece = Utf8Of(UpperCaseUnit(static_cast<char16_t>(decoded.point)));
    }
    rest.remove_prefix(std::max<std::size_t>(decoded.length, 1));
    return piece;
}

// The bytes of FoldedName(text) one by one, without building it.
class FoldedBytes {
public:
    explicit FoldedBytes(std::string_view text) : rest_(text) {}

    // false at the end.
    bool Next(char& byte) {
        if (next_ == piece_.size) {
            if (rest_.empty()) return false;
            piece_ = FoldFront(rest_);
            next_ = 0;
        }
        byte = piece_.bytes[next_++];
        return true;
    }

private:
    std::string_view rest_;
    Piece piece_;
    std::size_t next_ = 0;
};

}  // namespace

char16_t UpperCaseUnit(char16_t unit) {
    const std::span<const UpcaseRange> ranges = UpcaseRanges();
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), unit,
                                        [](char16_t u, const UpcaseRange& range) { return u < range.first; });
    if (after == ranges.begin()) return unit;
    const UpcaseRange& range = *std::prev(after);
    if (unit > range.last || (unit - range.first) % range.stride != 0) return unit;
    return static_cast<char16_t>(unit + range.delta);
}

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    // Names are nearly always ASCII: those are folded in place.
    std::size_t ascii = 0;
    for (; ascii < folded.size() && static_cast<unsigned char>(folded[ascii]) < kAsciiEnd; ++ascii)
        folded[ascii] = AsciiUpper(folded[ascii]);
    if (ascii == folded.size()) return folded;

    folded.resize(ascii);
    for (std::string_view rest = name.substr(ascii); !rest.empty();) {
        const Piece piece = FoldFront(rest);
        folded.append(piece.bytes.data(), piece.size);
    }
    return folded;
}

bool SameFatName(std::string_view a, std::string_view b) {
    FoldedBytes left(a), right(b);
    char l = 0, r = 0;
    for (;;) {
        const bool moreLeft = left.Next(l), moreRight = right.Next(r);
        if (moreLeft != moreRight) return false;
        if (!moreLeft) return true;
        if (l != r) return false;
    }
}

}  // namespace tavrix
