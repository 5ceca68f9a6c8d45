#pragma once
// The command line of tavrix-update-server.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/fault_plan.h"
#include "server/update_server.h"

namespace tavrix::server {

struct CommandLine {
    ServerOptions options;
    std::vector<Fault> faults;
    bool help = false;
    bool version = false;
};

void PrintUsage(std::ostream& out);

// The arguments after the program name. nullopt with `error` set when they
// are wrong: an unknown option, a missing or bad value, no --root, or a root
// that is not a directory.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string_view>& args,
                                            std::string& error);

}  // namespace tavrix::server
