/*
 * Case-insensitive prefix search over a list control's rows, done through the window port.
 */
#include "device/list_search.h"

#include <algorithm>
#include <cctype>

namespace tavrix {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

int FindRowByPrefix(WindowPort& window, int id, std::string_view prefix, int after) {
    const int rows = window.RowCount(id);
    for (int k = 1; k <= rows; ++k) {
        // The double modulo keeps the index in range even for after = -1. With 5 rows and after 3,
        // rows 4, 0, 1, 2 and 3 are tried; with no rows the loop never runs, so there is no
        // division by zero.
        const int row = ((after + k) % rows + rows) % rows;
        if (StartsWithNoCase(window.RowText(id, row), prefix)) return row;
    }
    return -1;
}

}  // namespace tavrix
