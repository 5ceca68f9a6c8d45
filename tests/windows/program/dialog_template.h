#pragma once
// A dialog template (DLGTEMPLATEEX) as a program's resources hold it: what
// the resource compiler made of the script, before the controls' classes
// rewrite their own styles (an edit or progress bar turns its border into
// an edge, a combo box hands its scroll bar to its list).

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

struct TemplateItem {
    std::wstring className;  // a predefined class by its name ("Button", "Edit", ...)
    std::wstring text;
    DWORD id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short cx = 0, cy = 0;
    std::wstring caption;
    WORD pointSize = 0;
    WORD weight = 0;
    std::wstring typeface;
    std::vector<TemplateItem> items;
};

// The extended template `id` of `module`; nullopt when there is none or it
// is no extended template.
std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, WORD id);

}  // namespace tavrix::test
