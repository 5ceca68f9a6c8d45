// The command line of tavrix-update-server.
#include "server/command_line.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace tavrix::server::test {
namespace {

// The views point into the by-value `args`, so they stay valid only while ParseCommandLine runs;
// on refusal it leaves its reason in `error`, which the tests below require to be non-empty.
std::optional<CommandLine> Parse(std::vector<std::string> args, std::string& error) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return ParseCommandLine(views, error);
}

TEST(CommandLine, DefaultsAndEveryOption) {
    TempTree temp;
    const std::string root = temp.Path().string();
    std::string error;

    // With --root alone, every other field must come back at its default, and the root string must
    // compare equal to temp.Path() as a path.
    const auto defaults = Parse({"--root", root}, error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(defaults->options.root, temp.Path());
    EXPECT_EQ(defaults->options.bind, "127.0.0.1");
    EXPECT_EQ(defaults->options.port, 6060);
    EXPECT_EQ(defaults->options.stall, std::chrono::seconds(70));
    EXPECT_EQ(defaults->options.headerTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults->options.keepAliveTimeout, std::chrono::seconds(30));
    EXPECT_EQ(defaults->options.maxBody, 16384u);
    EXPECT_TRUE(defaults->faults.empty());

    // Both spellings, `--opt value` and `--opt=value`, are mixed here, and --fault repeats: both
    // faults must come back in the order given, each split at its colons into kind, mode and
    // count. Port 0 is accepted.
    const auto all = Parse({"--root=" + root, "--bind", "::1", "--port", "0", "--stall-seconds=3",
                            "--fault", "listing:reset:2", "--fault=download:wrongbytes:1",
                            "--header-timeout", "4", "--idle-timeout=5", "--max-body", "2048"},
                           error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->options.bind, "::1");
    EXPECT_EQ(all->options.port, 0);
    EXPECT_EQ(all->options.stall, std::chrono::seconds(3));
    EXPECT_EQ(all->options.headerTimeout, std::chrono::seconds(4));
    EXPECT_EQ(all->options.keepAliveTimeout, std::chrono::seconds(5));
    EXPECT_EQ(all->options.maxBody, 2048u);
    const std::vector<Fault> faults = {{FaultKind::kListing, FaultMode::kReset, 2},
                                       {FaultKind::kDownload, FaultMode::kWrongBytes, 1}};
    EXPECT_EQ(all->faults, faults);

    // --help is accepted without --root, which every other argument list here needs.
    const auto help = Parse({"--help"}, error);
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
}

TEST(CommandLine, BadArgumentsAreRefusedWithAReason) {
    TempTree temp;
    const std::string root = temp.Path().string();
    const std::string file = temp.Write("file", "x").string();
    // Each list must be refused: no root, a root that is missing or a file, a port above 65535,
    // negative or with trailing text, a timeout that is zero, fractional or above 86400, a body
    // limit outside 1024..1048576 or without its value, a fault with two parts or an unaccepted
    // kind and mode pair, an unknown option, and a stray word.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--port", "6060"},
        {"--root"},
        {"--root", (temp.Path() / "missing").string()},
        {"--root", file},
        {"--root", root, "--port", "65536"},
        {"--root", root, "--port", "-1"},
        {"--root", root, "--port", "80x"},
        {"--root", root, "--stall-seconds", "soon"},
        {"--root", root, "--bind", ""},
        {"--root", root, "--header-timeout", "0"},
        {"--root", root, "--header-timeout", "1.5"},
        {"--root", root, "--idle-timeout", "86401"},
        {"--root", root, "--max-body", "1023"},
        {"--root", root, "--max-body", "1048577"},
        {"--root", root, "--max-body"},
        {"--root", root, "--fault", "listing:reset"},
        {"--root", root, "--fault", "listing:wrongbytes:1"},
        {"--root", root, "--verbose"},
        {"--root", root, "extra"},
    };
    // The joined arguments label each case in a failure; the empty list shows as an empty trace.
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        EXPECT_EQ(Parse(args, error), std::nullopt);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tavrix::server::test
