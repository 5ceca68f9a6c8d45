/*
 * Turns mountinfo text into MountEntry records line by line: fields are split on blanks, the
 * numbers are checked whole with from_chars, and path and type fields lose their octal escapes. A
 * line that fails any check is dropped whole.
 */
#include "mountinfo.h"

#include <charconv>

namespace tavrix {
namespace {

// Runs of blanks count as one separator, and leading or trailing blanks yield no empty field.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    return fields;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A full match is needed too, so "98x" fails, and so does "-1" for an unsigned field.
    return ec == std::errc{} && end == text.data() + text.size();
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

std::string UnescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // i + 3 < size ensures all three digits exist; otherwise the backslash is kept as is. For
        // "a\040b": 0*64 + 4*8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3])) {
            const int code = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(code));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> f = SplitBlanks(text.substr(pos, end - pos));
        pos = end + 1;

        // Six fixed fields, the optional ones up to "-", then three more.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // In the header's sample, master:1 is f[6] and "-" is f[7], so fsType is f[8] and source
        // is f[9]. Without "-", dash reaches f.size() and the line is dropped.
        if (f.size() < 6 || dash + 2 >= f.size()) continue;
        MountEntry e;
        const std::size_t colon = f[2].find(':');
        if (!ParseNumber(f[0], e.mountId) || !ParseNumber(f[1], e.parentId) || colon == std::string_view::npos ||
            !ParseNumber(f[2].substr(0, colon), e.major) || !ParseNumber(f[2].substr(colon + 1), e.minor))
            continue;
        e.root = UnescapeMountField(f[3]);
        e.mountPoint = UnescapeMountField(f[4]);
        e.fsType = UnescapeMountField(f[dash + 1]);
        e.source = UnescapeMountField(f[dash + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace tavrix
