/*
 * Keeps 26 letter slots and, on each Update, first frees the slots whose volume's key is no longer
 * present, then places every new volume. A volume is matched by Key() alone, so one whose key
 * stays the same keeps its letter across updates.
 */
#include "drive_letters.h"

#include <algorithm>
#include <set>

namespace tavrix {
namespace {

constexpr std::size_t kSystemSlot = 'C' - 'A';

char LetterOf(std::size_t slot) { return static_cast<char>('A' + slot); }

}  // namespace

std::vector<DriveLetters::Change> DriveLetters::Update(const std::vector<Volume>& volumes) {
    std::vector<Change> changes;
    std::set<std::string> present;
    for (const Volume& v : volumes) present.insert(v.Key());
    std::set<std::string> kept;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        if (!slots_[slot]) continue;
        if (present.contains(slots_[slot]->Key())) {
            kept.insert(slots_[slot]->Key());
        } else {
            slots_[slot].reset();
            changes.push_back({LetterOf(slot), false});
        }
    }
    // Departures are already in slot order; only the arrivals after them need sorting.
    const std::size_t departures = changes.size();
    for (const Volume& v : volumes) {
        if (kept.contains(v.Key())) continue;
        std::optional<std::size_t> slot;
        // When C: is still taken, "/" falls through to the search from D: like any other volume.
        if (v.mountPoint == "/" && !slots_[kSystemSlot]) {
            slot = kSystemSlot;
        } else {
            for (std::size_t s = 'D' - 'A'; s < slots_.size() && !slot; ++s)
                if (!slots_[s]) slot = s;
        }
        // With D: to Z: all taken the volume gets nothing now and is offered a letter again on a
        // later Update.
        if (!slot) continue;
        slots_[*slot] = v;
        // Recording the key stops a duplicate key later in `volumes` from taking a second letter.
        kept.insert(v.Key());
        changes.push_back({LetterOf(*slot), true});
    }
    // Example: C:"/" and D:key1, then volumes ["/", key2] gives {D,false} then {D,true}, since
    // key2 takes the letter just freed.
    std::sort(changes.begin() + static_cast<std::ptrdiff_t>(departures), changes.end(),
              [](const Change& a, const Change& b) { return a.letter < b.letter; });
    return changes;
}

const Volume* DriveLetters::Find(char letter) const {
    // Lower-case letters are accepted; anything outside A to Z finds nothing.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return nullptr;
    const std::optional<Volume>& slot = slots_[static_cast<std::size_t>(letter - 'A')];
    return slot ? &*slot : nullptr;
}

std::vector<char> DriveLetters::Letters() const {
    std::vector<char> letters;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot]) letters.push_back(LetterOf(slot));
    return letters;
}

std::map<char, std::string> DriveLetters::Keys() const {
    std::map<char, std::string> keys;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot]) keys[LetterOf(slot)] = slots_[slot]->Key();
    return keys;
}

}  // namespace tavrix
