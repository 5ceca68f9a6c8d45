#pragma once
// Names as a FAT disk on Windows compares them: regardless of letter case,
// by upper-casing each UTF-16 code unit on its own with the simple,
// one-to-one upper case (so "ß" stays itself, "σ" and "ς" are both "Σ", and
// the Kelvin sign is not "K"). Not the C library's toupper, which knows
// ASCII only in the C locale.
//
// The mapping is Unicode's (upcase_table.h), a superset of the tables that
// Windows' file systems use, which come from older Unicode versions.
// Folding a pair that Windows keeps apart only refuses a listing that
// Windows could have held; folding fewer would let two names of a listing
// share one file on the disk. So the superset is the safe side.

#include <string>
#include <string_view>

namespace tavrix {

// The upper case of one UTF-16 code unit; the unit itself if it has none.
char16_t UpperCaseUnit(char16_t unit);

// `name` (UTF-8: a name, or a whole device-disk path) with every BMP
// character upper-cased. Characters beyond the BMP and bytes that are not
// valid UTF-8 are kept as they are.
std::string FoldedName(std::string_view name);

// FoldedName(a) == FoldedName(b): whether the disk holds both as one file.
bool SameFatName(std::string_view a, std::string_view b);

}  // namespace tavrix
