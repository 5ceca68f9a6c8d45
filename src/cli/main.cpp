// tavrix-update-cli: the update tool for scripts and terminals.
#include <iostream>
#include <string>
#include <string_view>

#include "cli/link_check.h"
#include "net/http_client.h"

namespace {

// Kept apart from the 0 and 1 that RunLinkCheck returns, so a script can tell bad arguments from a
// failed link.
constexpr int kUsageError = 2;

void PrintUsage(std::ostream& out) {
    out << "usage: tavrix-update-cli --check-link SERIAL_TAIL\n"
           "  --check-link SERIAL_TAIL  check that the update server answers for the device\n"
           "                            with this 8-character serial tail and print the top\n"
           "                            of its tree\n"
           "The server is built in; TAVRIX_UPDATE_SERVER (such as http://127.0.0.1:18080)\n"
           "points the tool at another one.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the sole argument; it goes to stdout and exits with 0.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        PrintUsage(std::cout);
        return 0;
    }
    // Anything other than exactly "--check-link" followed by a non-empty tail prints the usage to
    // stderr.
    if (argc != 3 || std::string_view(argv[1]) != "--check-link" || std::string_view(argv[2]).empty()) {
        PrintUsage(std::cerr);
        return kUsageError;
    }
    tavrix::UpdateState state;
    tavrix::TavrixUpdataApp app(state, std::make_unique<tavrix::CHttpClient>(tavrix::g_userAgent));
    // The exit code is RunLinkCheck's: 1 when the link is not established, 0 otherwise.
    return tavrix::cli::RunLinkCheck(app, argv[2], std::cout);
}
