/*
 * Turns the server's arguments into a CommandLine: options go into line.options, each --fault goes
 * into line.faults in order, and help or version become flags. A value comes either as
 * "--name=value" or as the next argument, and numbers must be plain decimal within fixed ranges.
 * Any error returns nullopt with a message in error. Unless help or version was asked for, --root
 * is required and must name a directory.
 */
#include "server/command_line.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace tavrix::server {
namespace {

// A day, 86400 seconds, bounds the stall and both time-outs.
constexpr int kMaxStallSeconds = 24 * 60 * 60;
constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;
// A body limit the tool's requests fit in many times over, and a bound on
// the memory a request may take while it is read.
constexpr int kMinBody = 1024;
// 1048576 bytes, the ceiling --max-body accepts.
constexpr int kMaxBody = 1 << 20;

// The whole text must be one decimal number from low to high. For 0 to 65535, "8080" passes, while
// each of the following gives nullopt: "80x" (bytes left over), "+80" (from_chars takes no plus
// sign), "-1" (below low) and "99999999999" (beyond int, an error code).
std::optional<int> Number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

}  // namespace

void PrintUsage(std::ostream& out) {
    out << "usage: tavrix-update-server --root DIR [--bind ADDRESS] [--port PORT]\n"
           "                            [--stall-seconds N] [--fault KIND:MODE:COUNT]...\n"
           "                            [--header-timeout N] [--idle-timeout N]\n"
           "                            [--max-body BYTES]\n"
           "       tavrix-update-server --version\n"
           "  --root DIR           one tree per device serial: DIR/<serial>/..., and\n"
           "                       DIR/_default/... for every other serial\n"
           "  --bind ADDRESS       address to listen on (default 127.0.0.1)\n"
           "  --port PORT          port to listen on, 0 for any free one (default 6060)\n"
           "  --stall-seconds N    how long a stall fault holds a reply (default 70)\n"
           "  --header-timeout N   seconds a request (head and body) may take to arrive\n"
           "                       from its first byte; then 408 and closed (default 10)\n"
           "  --idle-timeout N     seconds a connection may wait without a byte of a\n"
           "                       request, fresh or kept after a reply (default 30)\n"
           "  --max-body BYTES     largest request body taken, from 1024 to 1048576;\n"
           "                       a bigger Content-Length gets 413 before the body is\n"
           "                       read (default 16384). Chunked bodies get 411.\n"
           "  --fault KIND:MODE:COUNT\n"
           "                       make the next COUNT requests of KIND fail; KIND is\n"
           "                       listing, download or any; MODE is reset, stall,\n"
           "                       truncate, trickle, nolength, notfound, hold,\n"
           "                       nonjson, refuse, deepjson (listings) or wrongbytes\n"
           "                       (downloads). Repeat to queue several.\n"
           "At run time, from loopback only: POST /_control/fault (form fields kind, mode,\n"
           "count, and after: fitting requests let through first), POST /_control/reset\n"
           "(also releases held replies), GET /_control/stats.\n";
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string_view>& args,
                                            std::string& error) {
    CommandLine line;
    bool haveRoot = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Only an argument starting with "--" splits at its first '=': "--port=8080" gives the
        // name "--port" and the value "8080", and "--root=" gives an empty value. "-h=x" stays
        // whole and is unknown.
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // These flags take no value, so "--help=x" still sets help and drops its value. Parsing
        // goes on, so a bad option after them still fails.
        if (name == "--help" || name == "-h") {
            line.help = true;
            continue;
        }
        if (name == "--version") {
            line.version = true;
            continue;
        }
        if (name != "--root" && name != "--bind" && name != "--port" && name != "--stall-seconds" &&
            name != "--fault" && name != "--header-timeout" && name != "--idle-timeout" &&
            name != "--max-body") {
            // The message quotes the argument whole, value included.
            error = "unknown option \"" + std::string(args[i]) + "\"";
            return std::nullopt;
        }
        if (!value) {
            // The next argument becomes the value whatever it looks like: "--root --port" sets the
            // root to "--port".
            if (i + 1 == args.size()) {
                error = "option " + std::string(name) + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }

        // A repeated option overwrites the earlier value; only faults accumulate.
        if (name == "--root") {
            line.options.root = std::filesystem::path(std::string(*value));
            haveRoot = true;
        } else if (name == "--bind") {
            // The value can be empty only through "--bind=" or an empty argument.
            if (value->empty()) {
                error = "--bind needs an address";
                return std::nullopt;
            }
            line.options.bind = std::string(*value);
        } else if (name == "--port") {
            const std::optional<int> port = Number(*value, 0, 65535);
            if (!port) {
                error = "--port \"" + std::string(*value) + "\" is not a port from 0 to 65535";
                return std::nullopt;
            }
            line.options.port = *port;
        } else if (name == "--stall-seconds") {
            // 0 is accepted here, unlike the time-outs, which start at 1.
            const std::optional<int> seconds = Number(*value, 0, kMaxStallSeconds);
            if (!seconds) {
                error = "--stall-seconds \"" + std::string(*value) +
                        "\" is not a number from 0 to " + std::to_string(kMaxStallSeconds);
                return std::nullopt;
            }
            line.options.stall = std::chrono::seconds(*seconds);
        } else if (name == "--header-timeout" || name == "--idle-timeout") {
            // One range check serves both time-outs; the conditional below picks which field it
            // sets.
            const std::optional<int> seconds = Number(*value, 1, kMaxTimeoutSeconds);
            if (!seconds) {
                error = std::string(name) + " \"" + std::string(*value) +
                        "\" is not a number from 1 to " + std::to_string(kMaxTimeoutSeconds);
                return std::nullopt;
            }
            (name == "--header-timeout" ? line.options.headerTimeout
                                        : line.options.keepAliveTimeout) =
                std::chrono::seconds(*seconds);
        } else if (name == "--max-body") {
            const std::optional<int> bytes = Number(*value, kMinBody, kMaxBody);
            if (!bytes) {
                error = "--max-body \"" + std::string(*value) + "\" is not a number from " +
                        std::to_string(kMinBody) + " to " + std::to_string(kMaxBody);
                return std::nullopt;
            }
            // The value lies within int and is at most 1048576, so the cast cannot change it.
            line.options.maxBody = static_cast<std::size_t>(*bytes);
        } else {
            // Every other name left is --fault. Since nothing here sets a message when parsing the
            // fault fails, error is handed to ParseFault.
            const std::optional<Fault> fault = ParseFault(*value, error);
            if (!fault) return std::nullopt;
            line.faults.push_back(*fault);
        }
    }
    // Help and version return before the root checks, so "--help" alone succeeds.
    if (line.help || line.version) return line;
    if (!haveRoot) {
        error = "--root is required";
        return std::nullopt;
    }
    std::error_code ec;
    // The error_code form does not throw: a missing path, or one that cannot be examined, is
    // simply not a directory, and a symbolic link to a folder counts as one.
    if (!std::filesystem::is_directory(line.options.root, ec)) {
        error = "--root \"" + line.options.root.string() + "\" is not a directory";
        return std::nullopt;
    }
    return line;
}

}  // namespace tavrix::server
