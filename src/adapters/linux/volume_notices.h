#pragma once
// The volume notices between two looks at a drive table: one per letter that
// left, then one per letter that arrived. A letter whose volume was replaced
// in between (same letter, other key) is reported as both.

#include <map>
#include <string>
#include <vector>

#include "ports/drive_table.h"

namespace tavrix {

// Letter -> whatever tells its volume from another one on the same letter.
using LetterKeys = std::map<char, std::string>;

std::vector<VolumeNotice> NoticesBetween(const LetterKeys& before, const LetterKeys& after);

}  // namespace tavrix
