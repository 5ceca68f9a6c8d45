#pragma once
// Drive letters for the mounted volumes, handed out as a PC's mount manager
// does: a volume gets its letter when it is first seen and keeps it while it
// stays mounted; "/" is C:, every other volume takes the first free letter
// from D: on; the letter of a volume that went away is free again. A, B and
// letters past Z are never handed out, so a volume may go without one until
// another leaves.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mounted_volumes.h"

namespace tavrix {

class DriveLetters {
public:
    struct Change {
        char letter;
        bool arrival;
        bool operator==(const Change&) const = default;
    };

    // Brings the letters up to `volumes` (the whole mount table now, in its
    // order). Returns the letters freed, then those handed out, each in letter
    // order.
    std::vector<Change> Update(const std::vector<Volume>& volumes);

    const Volume* Find(char letter) const;
    std::vector<char> Letters() const;
    // Letter -> the key of its volume.
    std::map<char, std::string> Keys() const;

private:
    std::array<std::optional<Volume>, 26> slots_;  // index 0 is A:
};

}  // namespace tavrix
