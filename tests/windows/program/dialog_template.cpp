#include "dialog_template.h"

#include <cstring>

namespace tavrix::test {
namespace {

// Reads the template's fields in order, each at its own alignment.
class Reader {
public:
    Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    T Take() {
        T value{};
        if (at_ + sizeof(T) > size_) {
            failed_ = true;
            return value;
        }
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::wstring String() {
        std::wstring s;
        for (WORD c = Take<WORD>(); c != 0 && !failed_; c = Take<WORD>()) s += static_cast<wchar_t>(c);
        return s;
    }
    // A string, or 0xFFFF and an ordinal (given as "#n", or by name for
    // the predefined classes).
    std::wstring StringOrOrdinal() {
        const std::size_t start = at_;
        if (Take<WORD>() != 0xFFFF) {
            at_ = start;
            return String();
        }
        const WORD ordinal = Take<WORD>();
        const wchar_t* const kClasses[] = {L"Button", L"Edit", L"Static", L"ListBox", L"ScrollBar", L"ComboBox"};
        if (ordinal >= 0x80 && ordinal < 0x80 + std::size(kClasses)) return kClasses[ordinal - 0x80];
        return L"#" + std::to_wstring(ordinal);
    }
    void AlignTo(std::size_t bytes) { at_ = (at_ + bytes - 1) / bytes * bytes; }
    void Skip(std::size_t bytes) { at_ += bytes; }
    bool failed() const { return failed_ || at_ > size_; }

private:
    const BYTE* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace

std::optional<DialogTemplate> LoadDialogTemplate(HMODULE module, WORD id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const BYTE*>(loaded ? LockResource(loaded) : nullptr);
    if (!data) return std::nullopt;
    Reader r(data, SizeofResource(module, found));

    if (r.Take<WORD>() != 1 || r.Take<WORD>() != 0xFFFF) return std::nullopt;  // dlgVer, signature
    DialogTemplate t;
    r.Take<DWORD>();  // help id
    t.exStyle = r.Take<DWORD>();
    t.style = r.Take<DWORD>();
    const WORD count = r.Take<WORD>();
    r.Take<short>();
    r.Take<short>();
    t.cx = r.Take<short>();
    t.cy = r.Take<short>();
    r.StringOrOrdinal();  // menu
    r.StringOrOrdinal();  // window class
    t.caption = r.String();
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        t.pointSize = r.Take<WORD>();
        t.weight = r.Take<WORD>();
        r.Take<BYTE>();  // italic
        r.Take<BYTE>();  // character set
        t.typeface = r.String();
    }
    for (WORD i = 0; i < count && !r.failed(); ++i) {
        r.AlignTo(4);
        TemplateItem item;
        r.Take<DWORD>();  // help id
        item.exStyle = r.Take<DWORD>();
        item.style = r.Take<DWORD>();
        item.x = r.Take<short>();
        item.y = r.Take<short>();
        item.cx = r.Take<short>();
        item.cy = r.Take<short>();
        item.id = r.Take<DWORD>();
        item.className = r.StringOrOrdinal();
        item.text = r.StringOrOrdinal();
        r.Skip(r.Take<WORD>());  // creation data
        t.items.push_back(std::move(item));
    }
    if (r.failed()) return std::nullopt;
    return t;
}

}  // namespace tavrix::test
