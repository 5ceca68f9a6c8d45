// What Windows shows of the built programs, read back from their .exe files
// as Explorer and the loader read them: the manifest (resource 1 of
// RT_MANIFEST, the only one), the first icon group and its pictures (those
// of the committed .ico), and the version information, whose version must be
// project()'s.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {
namespace {

// A Linux path, as CMake knows the programs, on Wine's drive Z: (the root).
std::wstring WindowsPath(const char* path) {
    std::wstring wide = L"Z:";
    for (const char* c = path; *c; ++c) wide += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return wide;
}

struct Program {
    const char* file;  // the .exe's name
    const char* path;
    const char* description;
};
const Program kPrograms[] = {
    {"tavrix-update.exe", TAVRIX_WINDOW_PROGRAM, "Dravolin Update Tool"},
    {"tavrix-update-cli.exe", TAVRIX_TERMINAL_PROGRAM, "Dravolin Update Tool (command line)"},
};

// A program's resources, as a data file: nothing of it runs.
class Resources {
public:
    explicit Resources(const std::wstring& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Resources() {
        if (module_) FreeLibrary(module_);
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    HMODULE module() const { return module_; }

    // The resource's bytes in its first language; none when it is missing.
    // A name as Names gives it.
    std::optional<std::string> Bytes(LPCWSTR type, const std::wstring& name) const {
        return name.starts_with(L"#") ? Bytes(type, MAKEINTRESOURCEW(std::stoi(name.substr(1)))) : Bytes(type, name.c_str());
    }
    std::optional<std::string> Bytes(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = FindResourceW(module_, name, type);
        if (!found) return std::nullopt;
        const void* data = LockResource(LoadResource(module_, found));
        if (!data) return std::nullopt;
        return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
    }

    // The names of `type`'s resources in the order of the resource table
    // (the order Explorer takes the first icon group in): numbers as "#n".
    std::vector<std::wstring> Names(LPCWSTR type) const {
        std::vector<std::wstring> names;
        EnumResourceNamesW(module_, type, &Resources::OneName, reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        EnumResourceLanguagesW(module_, type, name, &Resources::OneLanguage, reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

private:
    static BOOL CALLBACK OneName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
        auto* names = reinterpret_cast<std::vector<std::wstring>*>(param);
        names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                              : std::wstring(name));
        return TRUE;
    }
    static BOOL CALLBACK OneLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
        reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
        return TRUE;
    }

    HMODULE module_;
};

// Every element named `name` in `xml`, whole: from its start tag to its end
// tag, or its start tag alone when it closes itself.
std::vector<std::string> Elements(const std::string& xml, const std::string& name) {
    std::vector<std::string> found;
    for (std::size_t at = xml.find("<" + name); at != std::string::npos; at = xml.find("<" + name, at + 1)) {
        const char after = at + 1 + name.size() < xml.size() ? xml[at + 1 + name.size()] : '\0';
        if (after != ' ' && after != '>' && after != '/' && after != '\n') continue;  // a longer name
        const std::size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos) break;
        std::size_t end = tagEnd + 1;
        if (xml[tagEnd - 1] != '/') {
            const std::size_t close = xml.find("</" + name + ">", tagEnd);
            if (close == std::string::npos) break;
            end = close + name.size() + 3;
        }
        found.push_back(xml.substr(at, end - at));
    }
    return found;
}

TEST(ProgramResources, EachCarriesOneManifestWithWhatTheProgramsNeed) {
    // An element that must be there, with every piece of text it must hold.
    struct Required {
        const char* what;
        const char* element;
        std::vector<std::string> holds;
    };
    const Required required[] = {
        {"common controls 6 (themed)", "assemblyIdentity",
         {R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
          R"(publicKeyToken="6595b64144ccf1df")", R"(type="win32")"}},
        {"no elevation", "requestedExecutionLevel", {R"(level="asInvoker")", R"(uiAccess="false")"}},
        {"per-monitor DPI awareness, Windows 8.1 to 10 1607", "dpiAware",
         {R"(xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings")", ">true/pm</"}},
        {"per-monitor DPI awareness, version 2 first", "dpiAwareness",
         {R"(xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings")", ">PerMonitorV2,PerMonitor</"}},
        {"long paths", "longPathAware",
         {R"(xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings")", ">true</"}},
        {"Windows 7", "supportedOS", {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}},
        {"Windows 8", "supportedOS", {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"}},
        {"Windows 8.1", "supportedOS", {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}"}},
        {"Windows 10 and 11", "supportedOS", {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}},
        {"the settings' block", "windowsSettings", {"<dpiAware", "<dpiAwareness", "<longPathAware"}},
        {"the compatibility block", "compatibility", {R"(xmlns="urn:schemas-microsoft-com:compatibility.v1")"}},
    };
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.file);
        const Resources resources(WindowsPath(program.path));
        ASSERT_NE(resources.module(), nullptr) << "cannot load " << program.path;
        // One manifest in one language: a second (mingw's default one, say)
        // would leave it to chance which the loader reads.
        EXPECT_EQ(resources.Names(RT_MANIFEST), std::vector<std::wstring>{L"#1"});
        EXPECT_EQ(resources.Languages(RT_MANIFEST, MAKEINTRESOURCEW(1)).size(), 1u);
        const std::optional<std::string> manifest = resources.Bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
        ASSERT_TRUE(manifest.has_value()) << "no manifest";
        for (const Required& r : required) {
            SCOPED_TRACE(r.what);
            const std::vector<std::string> elements = Elements(*manifest, r.element);
            const bool held = std::any_of(elements.begin(), elements.end(), [&](const std::string& e) {
                return std::all_of(r.holds.begin(), r.holds.end(),
                                   [&](const std::string& text) { return e.find(text) != std::string::npos; });
            });
            EXPECT_TRUE(held) << "no <" << r.element << "> holding all of it among " << elements.size();
        }
    }
}

#pragma pack(push, 2)
// An icon group resource's entry; a .ico file's has the image's offset in
// the file instead of its resource number.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct IcoFileEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    DWORD offset;
};
#pragma pack(pop)
constexpr std::size_t kIconHeader = 6;  // reserved, type (1: icon), count

int Side(BYTE stored) { return stored == 0 ? 256 : stored; }

// The committed .ico's pictures by their side.
std::map<int, std::string> IcoPictures(const char* path) {
    std::ifstream in(std::filesystem::path(WindowsPath(path)), std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<int, std::string> pictures;
    if (file.size() < kIconHeader) return pictures;
    const WORD count = *reinterpret_cast<const WORD*>(file.data() + 4);
    for (WORD i = 0; i < count; ++i) {
        IcoFileEntry e{};
        if (kIconHeader + (i + 1) * sizeof(e) > file.size()) return {};
        std::copy_n(file.data() + kIconHeader + i * sizeof(e), sizeof(e), reinterpret_cast<char*>(&e));
        if (e.offset + e.bytes > file.size()) return {};
        pictures[Side(e.width)] = file.substr(e.offset, e.bytes);
    }
    return pictures;
}

TEST(ProgramResources, EachShowsTheProjectsIconFirst) {
    const std::map<int, std::string> ico = IcoPictures(TAVRIX_ICON_FILE);
    const std::set<int> kSizes{16, 20, 24, 32, 40, 48, 64, 256};
    std::set<int> icoSizes;
    for (const auto& [side, picture] : ico) icoSizes.insert(side);
    ASSERT_EQ(icoSizes, kSizes) << TAVRIX_ICON_FILE;

    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.file);
        const Resources resources(WindowsPath(program.path));
        ASSERT_NE(resources.module(), nullptr) << "cannot load " << program.path;
        // Explorer shows the first group of the table.
        const std::vector<std::wstring> groups = resources.Names(RT_GROUP_ICON);
        ASSERT_FALSE(groups.empty()) << "no icon";
        EXPECT_EQ(groups.front(), L"#128") << "the program's icon (IDI_PROGRAM) comes first";
        const std::optional<std::string> group = resources.Bytes(RT_GROUP_ICON, groups.front());
        ASSERT_TRUE(group.has_value());
        ASSERT_GE(group->size(), kIconHeader);
        const WORD count = *reinterpret_cast<const WORD*>(group->data() + 4);
        ASSERT_EQ(group->size(), kIconHeader + count * sizeof(GroupIconEntry));

        std::set<int> sizes;
        for (WORD i = 0; i < count; ++i) {
            GroupIconEntry e{};
            std::copy_n(group->data() + kIconHeader + i * sizeof(e), sizeof(e), reinterpret_cast<char*>(&e));
            const int side = Side(e.width);
            SCOPED_TRACE(side);
            sizes.insert(side);
            EXPECT_EQ(e.width, e.height);
            EXPECT_EQ(e.bitCount, 32) << "full colour with alpha";
            // The picture is the committed .ico's, byte for byte.
            const std::optional<std::string> picture = resources.Bytes(RT_ICON, MAKEINTRESOURCEW(e.id));
            ASSERT_TRUE(picture.has_value()) << "icon " << e.id << " missing";
            EXPECT_EQ(picture->size(), e.bytes);
            EXPECT_TRUE(ico.count(side) && *picture == ico.at(side)) << "not the .ico's picture";
        }
        EXPECT_EQ(sizes, kSizes);
    }
}

// A string of the version information's English (US), Unicode block.
std::wstring VersionString(const std::vector<char>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || !value) return L"<missing>";
    const auto* text = static_cast<const wchar_t*>(value);
    return std::wstring(text, length > 0 && text[length - 1] == L'\0' ? length - 1 : length);
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(ProgramResources, EachTellsTheProjectsVersion) {
    const DWORD high = MAKELONG(TAVRIX_VERSION_MINOR, TAVRIX_VERSION_MAJOR);
    const DWORD low = MAKELONG(TAVRIX_VERSION_TWEAK, TAVRIX_VERSION_PATCH);
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.file);
        const std::wstring path = WindowsPath(program.path);
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
        ASSERT_GT(size, 0u) << "no version information";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                   &length));
        ASSERT_GE(length, 2 * sizeof(WORD));
        EXPECT_EQ(translation[0], 0x0409) << "English (US)";
        EXPECT_EQ(translation[1], 1200) << "Unicode";

        const struct {
            const wchar_t* name;
            std::wstring value;
        } strings[] = {
            {L"FileVersion", Wide(TAVRIX_PROJECT_VERSION)},
            {L"ProductVersion", Wide(TAVRIX_PROJECT_VERSION)},
            {L"ProductName", L"Dravolin Update Tool"},
            {L"FileDescription", Wide(program.description)},
            {L"OriginalFilename", Wide(program.file)},
            {L"InternalName", Wide(program.file)},
        };
        for (const auto& s : strings) EXPECT_EQ(VersionString(info, s.name), s.value) << s.name;
        const std::wstring copyright = VersionString(info, L"LegalCopyright");
        EXPECT_TRUE(copyright != L"<missing>" && !copyright.empty()) << "LegalCopyright";
        // The file is the one its information names.
        EXPECT_TRUE(path.ends_with(L"\\" + Wide(program.file))) << "built as " << program.path;
    }
}

}  // namespace
}  // namespace tavrix
