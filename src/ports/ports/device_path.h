#pragma once
// Device-disk paths ("E:/Function/code/a.p1") taken apart for the platform's
// file layer: the drive letter and the names below the drive's root.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct DevicePath {
    char drive = 0;                    // 'A'-'Z'
    std::vector<std::string> names;    // below the root; empty for the root itself
};

// The drive letter ('A'-'Z') of a designator such as "E:" or "e:"; nullopt
// for any other text.
std::optional<char> DriveLetterOf(std::string_view designator);

// nullopt unless the path is a drive designator followed by components that
// each begin with "/" and hold a safe name (IsSafeName).
std::optional<DevicePath> ParseDevicePath(std::string_view path);

// Whether `name` can stand as one component of a device-disk path: a name
// that stays inside its folder (not empty, not "." or "..", no "/" or "\\")
// and that the device's FAT disk holds as itself on every platform. So no
// control character, none of : * ? " < > | (":" would name a stream of
// another file on Windows), no blank or dot at the end (Windows drops them,
// so the name would stand for another), and no name of a Windows device
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, and COM or LPT with
// a superscript 1, 2 or 3: U+00B9, U+00B2, U+00B3; in any case, with or
// without an extension, blanks before the extension too), which would reach
// the device instead of a file.
bool IsSafeName(std::string_view name);

}  // namespace tavrix
