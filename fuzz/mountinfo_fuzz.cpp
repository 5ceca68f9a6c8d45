// The mount table: /proc/self/mountinfo text to entries, entries to the
// volumes a drive table lists, volumes to drive letters. Checks, for any
// text: at most one entry a line; an entry written back as the kernel
// writes it (octal escapes) parses as the same entry; the escapes undo
// exactly; the volume rules hold (no squashfs, no two volumes on one mount
// point, a device listed once, only its root); letters are C: for "/" and
// D: to Z: otherwise, and a second look at the same table changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "drive_letters.h"
#include "fuzz_check.h"
#include "mounted_volumes.h"
#include "mountinfo.h"
#include "support/mountinfo_text.h"

namespace {

using tavrix::MountEntry;

std::string Line(const MountEntry& e) {
    return std::to_string(e.mountId) + ' ' + std::to_string(e.parentId) + ' ' + std::to_string(e.major) + ':' +
           std::to_string(e.minor) + ' ' + tavrix::test::MountinfoEscaped(e.root) + ' ' + tavrix::test::MountinfoEscaped(e.mountPoint) +
           " rw,relatime shared:1 - " + tavrix::test::MountinfoEscaped(e.fsType) + ' ' + tavrix::test::MountinfoEscaped(e.source) + " rw\n";
}

bool Same(const MountEntry& a, const MountEntry& b) {
    return a.mountId == b.mountId && a.parentId == b.parentId && a.major == b.major && a.minor == b.minor &&
           a.root == b.root && a.mountPoint == b.mountPoint && a.fsType == b.fsType && a.source == b.source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<MountEntry> entries = tavrix::ParseMountInfo(text);

    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(entries.size() <= lines);
    for (const MountEntry& e : entries) {
        FUZZ_CHECK(!e.root.empty() && !e.mountPoint.empty() && !e.fsType.empty() && !e.source.empty());
        FUZZ_CHECK(e.root.size() + e.mountPoint.size() + e.fsType.size() + e.source.size() <= size);
        const std::vector<MountEntry> again = tavrix::ParseMountInfo(Line(e));
        FUZZ_CHECK(again.size() == 1);
        FUZZ_CHECK(Same(again[0], e));
    }
    // Every byte escaped comes back, whatever the field held.
    FUZZ_CHECK(tavrix::UnescapeMountField(tavrix::test::MountinfoEscaped(text)) == text);
    FUZZ_CHECK(tavrix::UnescapeMountField(text).size() <= size);

    const std::vector<tavrix::Volume> volumes = tavrix::SelectVolumes(entries);
    FUZZ_CHECK(volumes.size() <= entries.size());
    std::set<std::string> mountPoints;
    std::set<std::pair<unsigned, unsigned>> devices;
    for (const tavrix::Volume& v : volumes) {
        FUZZ_CHECK(v.fsType != "squashfs");
        FUZZ_CHECK(mountPoints.insert(v.mountPoint).second);
        const bool systemRoot = v.mountPoint == "/";
        FUZZ_CHECK(systemRoot || v.root == "/");
        FUZZ_CHECK(v.major != 0 || v.source.starts_with("/dev/") || systemRoot);
        if (!systemRoot) FUZZ_CHECK(devices.insert({v.major, v.minor}).second);
        // A volume is an entry of the table, not made up.
        FUZZ_CHECK(std::ranges::any_of(entries, [&](const MountEntry& e) {
            return e.mountId == v.mountId && e.mountPoint == v.mountPoint && e.source == v.source;
        }));
    }

    tavrix::DriveLetters letters;
    const auto arrivals = letters.Update(volumes);
    FUZZ_CHECK(arrivals.size() <= volumes.size());
    for (const char letter : letters.Letters()) {
        FUZZ_CHECK(letter >= 'C' && letter <= 'Z');
        const tavrix::Volume* v = letters.Find(letter);
        FUZZ_CHECK(v != nullptr);
        if (letter == 'C') FUZZ_CHECK(v->mountPoint == "/");
    }
    FUZZ_CHECK(letters.Update(volumes).empty());
    // The table emptied: every letter goes, none comes.
    const std::size_t held = letters.Letters().size();
    const auto departures = letters.Update({});
    FUZZ_CHECK(departures.size() == held);
    FUZZ_CHECK(letters.Letters().empty());
    return 0;
}
