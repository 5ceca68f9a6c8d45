#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/console_output.h"
#include "cli/console_text_windows.h"

namespace tavrix::cli {
namespace {

// Text written in pieces, and what a console then shows.
struct Text {
    const char* name;
    std::vector<std::string> pieces;
    std::wstring shown;
};
const Text kTexts[] = {
    {"ASCII", {"plain text"}, L"plain text"},
    {"an accented letter", {"donn\xC3\xA9" "es"}, L"donn\u00E9es"},
    {"CJK", {"\xE6\x9B\xB4\xE6\x96\xB0"}, L"\u66F4\u65B0"},
    {"a 4-byte sequence, a surrogate pair", {"<\xF0\x9F\x92\xBE>"}, L"<\xD83D\xDCBE>"},
    {"a 2-byte sequence split across writes", {"donn\xC3", "\xA9" "es"}, L"donn\u00E9es"},
    {"a 3-byte sequence split across writes", {"\xE6", "\x9B\xB4", "\xE6\x96", "\xB0"}, L"\u66F4\u65B0"},
    {"a 4-byte sequence split over three writes", {"<\xF0\x9F", "\x92", "\xBE>"}, L"<\xD83D\xDCBE>"},
    {"a sequence cut short by a plain letter", {"\xC3", "A"}, L"\uFFFDA"},
};

std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
}

// Ways to write the pieces: the writer itself, or a stream over the buffer
// the program's streams get, flushed at the end.
enum class Through { kWriter, kStream };
constexpr Through kWays[] = {Through::kWriter, Through::kStream};
const char* NameOf(Through way) { return way == Through::kWriter ? "writer" : "stream"; }

bool WriteAll(HANDLE out, Through way, const std::vector<std::string>& pieces) {
    if (way == Through::kWriter) {
        ConsoleTextWriter writer(out);
        for (const std::string& piece : pieces)
            if (!writer.Write(piece)) return false;
        return true;
    }
    const std::unique_ptr<std::streambuf> buffer = MakeConsoleTextBuffer(out);
    std::ostream stream(buffer.get());
    for (const std::string& piece : pieces) stream << piece;
    stream.flush();
    return stream.good();
}

// A console of the test's own (Wine's console host needs no screen), with a
// new screen buffer for each case.
class Console : public ::testing::Test {
protected:
    // Wine starts the program on a console of its own that makes no screen
    // buffers; standard output and error (a pipe, under the test runner) stay.
    static void SetUpTestSuite() {
        ::FreeConsole();
        ::AllocConsole();
    }

    HANDLE NewScreen() {
        const HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                          CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (screen != INVALID_HANDLE_VALUE) screens_.push_back(screen);
        return screen;
    }
    void TearDown() override {
        for (HANDLE screen : screens_) ::CloseHandle(screen);
    }

    // The screen's first line, its first `count` cells.
    static std::wstring Shown(HANDLE screen, std::size_t count) {
        std::wstring cells(count, L'\0');
        DWORD read = 0;
        if (!::ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(count), COORD{0, 0}, &read))
            return L"<unreadable>";
        cells.resize(read);
        return cells;
    }

    std::vector<HANDLE> screens_;
};

TEST_F(Console, ShowsTheTextAsUnicode) {
    for (const Through way : kWays) {
        for (const Text& text : kTexts) {
            SCOPED_TRACE(std::string(text.name) + " through the " + NameOf(way));
            const HANDLE screen = NewScreen();
            ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "no console: " << ::GetLastError();
            EXPECT_TRUE(ConsoleTextWriter(screen).ToConsole());
            ASSERT_TRUE(WriteAll(screen, way, text.pieces));
            // The rest of the line blank: nothing more was written.
            EXPECT_EQ(Shown(screen, text.shown.size() + 3), text.shown + L"   ");
        }
    }
}

// A pipe or a file gets the bytes as they are, whatever they hold.
TEST(PipesAndFiles, GetTheUtf8BytesUnchanged) {
    wchar_t folder[MAX_PATH] = {};
    wchar_t name[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(::GetTempFileNameW(folder, L"tvx", 0, name), 0u);
    for (const Through way : kWays) {
        for (const Text& text : kTexts) {
            SCOPED_TRACE(std::string(text.name) + " through the " + NameOf(way));
            const std::string bytes = Joined(text.pieces);
            std::string got(bytes.size() + 16, '\0');
            DWORD read = 0;

            HANDLE readEnd = nullptr, writeEnd = nullptr;
            ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
            EXPECT_FALSE(ConsoleTextWriter(writeEnd).ToConsole());
            EXPECT_TRUE(WriteAll(writeEnd, way, text.pieces));
            ::CloseHandle(writeEnd);
            EXPECT_TRUE(::ReadFile(readEnd, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
            ::CloseHandle(readEnd);
            EXPECT_EQ(got.substr(0, read), bytes) << "through a pipe";

            HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_FALSE(ConsoleTextWriter(file).ToConsole());
            EXPECT_TRUE(WriteAll(file, way, text.pieces));
            ::CloseHandle(file);
            file = ::CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            read = 0;
            EXPECT_TRUE(::ReadFile(file, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
            ::CloseHandle(file);
            EXPECT_EQ(got.substr(0, read), bytes) << "through a file";
        }
    }
    ::DeleteFileW(name);
}

// The program's standard output and standard error each decide by their own
// handle: a console shows Unicode while the other, a pipe, gets the bytes.
TEST_F(Console, StandardOutputAndErrorEachByTheirHandle) {
    const std::string bytes = "donn\xC3\xA9" "es\n";
    for (const bool consoleIsError : {true, false}) {
        SCOPED_TRACE(consoleIsError ? "standard error on the console" : "standard output on the console");
        const HANDLE screen = NewScreen();
        ASSERT_NE(screen, INVALID_HANDLE_VALUE);
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
        const HANDLE savedOut = ::GetStdHandle(STD_OUTPUT_HANDLE), savedError = ::GetStdHandle(STD_ERROR_HANDLE);
        std::streambuf* const coutBuffer = std::cout.rdbuf();
        std::streambuf* const cerrBuffer = std::cerr.rdbuf();
        ::SetStdHandle(STD_OUTPUT_HANDLE, consoleIsError ? writeEnd : screen);
        ::SetStdHandle(STD_ERROR_HANDLE, consoleIsError ? screen : writeEnd);

        UseTerminalText();
        std::cout << bytes << std::flush;
        std::cerr << bytes;
        std::streambuf* const madeOut = std::cout.rdbuf(coutBuffer);
        std::streambuf* const madeError = std::cerr.rdbuf(cerrBuffer);
        delete madeOut;
        delete madeError;
        ::SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
        ::SetStdHandle(STD_ERROR_HANDLE, savedError);

        ::CloseHandle(writeEnd);
        std::string got(64, '\0');
        DWORD read = 0;
        EXPECT_TRUE(::ReadFile(readEnd, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
        ::CloseHandle(readEnd);
        EXPECT_EQ(got.substr(0, read), bytes);
        EXPECT_EQ(Shown(screen, 10), L"donn\u00E9es   ");
    }
}

}  // namespace
}  // namespace tavrix::cli
