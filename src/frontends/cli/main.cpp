// tavrix-update-cli: the update tool for scripts and terminals.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console_output.h"
#include "cli/console_window.h"
#include "cli/device_list.h"
#include "cli/link_check.h"
#include "cli/platform_usage.h"
#include "cli/update_run.h"
#include "cli/watch_loop.h"
#include "net/connection_pool.h"
#include "ports/device_path.h"
#include "ports/platform.h"
#include "version.h"

namespace {


std::atomic<bool> g_stop{false};  // lock-free, so a signal handler may set it
// Set from SIGINT and SIGTERM during --watch; the watch loop checks it at least every 200 ms, when
// its queue wait times out.
void RequestStop(int) { g_stop = true; }

// kPlatformUsage, chosen by the build, adds the platform's line about drives at the end.
void PrintUsage(std::ostream& out) {
    out << "usage: tavrix-update-cli [--drive DRIVE] [--connections N]\n"
           "       tavrix-update-cli --list | --watch\n"
           "       tavrix-update-cli --check-link SERIAL_TAIL\n"
           "       tavrix-update-cli --version\n"
           "  (no option)               update the device disk as the window's Update button\n"
           "                            does: the disk selected at start (the first with a\n"
           "                            serial), or DRIVE (such as E:) with --drive\n"
           "  --connections N           at most N connections to the server at once, 1 to 16\n"
           "                            (default 4; 1 asks one thing at a time, in order)\n"
           "  --list                    list the device disks with their serials, as the\n"
           "                            window's DISK list and SN field show them (* selected)\n"
           "  --watch                   the same, then follow disks as they arrive and leave\n"
           "                            until interrupted (Ctrl-C)\n"
           "  --check-link SERIAL_TAIL  check that the update server answers for the device\n"
           "                            with this 8-character serial tail and print the top\n"
           "                            of its tree\n"
           "Exit code of an update: 0 on success, else the number of the failure message\n"
           "(80, 81, 82, 50, 3, 4, 5, 6, 7, and 8: another job is updating that disk);\n"
           "2 for a usage error.\n"
           "The server is built in; TAVRIX_UPDATE_SERVER (such as http://127.0.0.1:18080)\n"
           "points the tool at another one.\n"
        << tavrix::cli::kPlatformUsage;
}

// "--connections N" taken out of `args`: N, or 0 when it is not a count
// from 1 to the most; nullopt when not given.
std::optional<int> TakeConnections(std::vector<std::string_view>& args) {
    // The option is searched for anywhere in the arguments, so --connections may come before or
    // after --drive.
    const auto it = std::find(args.begin(), args.end(), std::string_view("--connections"));
    if (it == args.end()) return std::nullopt;
    int count = 0;
    if (it + 1 != args.end()) {
        const std::string_view text = *(it + 1);
        // from_chars must consume the whole text: "4x" stops early and "0" is below 1, so both
        // give 0 and a usage error later.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size() || count < 1 ||
            count > tavrix::ConnectionPool::kMostConnections)
            count = 0;
        // The option and its value leave args, so the mode checks below see only the other
        // options.
        args.erase(it, it + 2);
    } else {
        // With no value, 0 is returned, which main turns into a usage error.
        args.erase(it);
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the environment's locale for the C library.
    std::setlocale(LC_ALL, "");
    tavrix::cli::UseTerminalText();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // --help and --version only count when they are the sole argument.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        PrintUsage(std::cout);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "tavrix-update-cli " << tavrix::kVersion << "\n";
        return 0;
    }
    const std::optional<int> connections = TakeConnections(args);
    const bool list = args.size() == 1 && args[0] == "--list";
    const bool watch = args.size() == 1 && args[0] == "--watch";
    // An empty serial tail is rejected as a usage error.
    const bool checkLink = args.size() == 2 && args[0] == "--check-link" && !args[1].empty();
    const bool update =
        args.empty() || (args.size() == 2 && args[0] == "--drive" && tavrix::DriveLetterOf(args[1]));
    // --connections is valid only for an update and only with a value in range; for example,
    // --list --connections 4 prints the usage and returns 2.
    if ((!list && !watch && !checkLink && !update) || (connections && (*connections == 0 || !update))) {
        PrintUsage(std::cerr);
        return tavrix::cli::kExitUsage;
    }

    const std::unique_ptr<tavrix::Platform> platform = tavrix::MakePlatform();
    // The bar goes to standard error only when that is a terminal, so redirected output gets no
    // carriage-return redraws.
    tavrix::cli::ConsoleWindow window(std::cout, platform->ErrorOutputIsTerminal() ? &std::cerr : nullptr);
    tavrix::TavrixUpdataApp app(platform->MakeHttpClient(),
                                tavrix::AppPorts{window, platform->Disk(), platform->Drives(), platform->System()});
    // No list to settle and no bar to show full in a terminal.
    app.SkipWindowPauses();

    if (watch) {
        // Handlers are installed only for --watch, the one mode that runs until interrupted.
        std::signal(SIGINT, RequestStop);
        std::signal(SIGTERM, RequestStop);
        tavrix::cli::RunWatch(app, window, g_stop, std::cout);
        return 0;
    }
    if (list) {
        tavrix::cli::StartDeviceList(app);
        tavrix::cli::PrintDeviceList(app, window, std::cout);
        return 0;
    }
    if (checkLink) return tavrix::cli::RunLinkCheck(app, std::string(args[1]), std::cout);
    // Applied before RunUpdate starts the job.
    if (connections) app.Mirror().SetConnections(*connections);
    std::optional<std::string> drive;
    // Here args is either empty or holds --drive and its value, so args[1] is the drive; its
    // letter and a colon form the name that RunUpdate looks up.
    if (!args.empty()) drive = std::string{*tavrix::DriveLetterOf(args[1]), ':'};
    return tavrix::cli::RunUpdate(app, window, drive, std::cerr);
}
