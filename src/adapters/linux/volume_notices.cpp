/*
 * Compares two letter-to-key maps. A letter that is gone or rekeyed in `after` gives a departure,
 * then a letter that is new or rekeyed relative to `before` gives an arrival. Keys outside 'A' to
 * 'Z' are ignored.
 */
#include "volume_notices.h"

namespace tavrix {
namespace {

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

VolumeNotice NoticeFor(char letter, bool arrival) {
    // Each letter's bit: 'A' gives 1 and 'D' gives 1u << 3 = 8.
    return VolumeNotice{arrival, 1u << (letter - 'A'), 0};
}

}  // namespace

std::vector<VolumeNotice> NoticesBetween(const LetterKeys& before, const LetterKeys& after) {
    std::vector<VolumeNotice> notices;
    for (const auto& [letter, key] : before) {
        if (!IsLetter(letter)) continue;
        const auto now = after.find(letter);
        if (now == after.end() || now->second != key) notices.push_back(NoticeFor(letter, false));
    }
    for (const auto& [letter, key] : after) {
        if (!IsLetter(letter)) continue;
        const auto then = before.find(letter);
        if (then == before.end() || then->second != key) notices.push_back(NoticeFor(letter, true));
    }
    return notices;
}

}  // namespace tavrix
