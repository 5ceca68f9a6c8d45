// tavrix-update-server: the reference update server, for the demo, the
// tests and operators.
#include <malloc.h>
#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/command_line.h"
#include "server/update_server.h"
#include "version.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kCannotServe = 1;

std::string HostForUrl(const std::string& bind) {
    return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<tavrix::server::CommandLine> line =
        tavrix::server::ParseCommandLine(args, error);
    if (!line) {
        std::cerr << "tavrix-update-server: " << error << "\n";
        tavrix::server::PrintUsage(std::cerr);
        return kUsageError;
    }
    if (line->help) {
        tavrix::server::PrintUsage(std::cout);
        return 0;
    }
    if (line->version) {
        std::cout << "tavrix-update-server " << tavrix::kVersion << "\n";
        return 0;
    }

    // One heap for every thread: the pool's threads take turns at every
    // connection, and with a heap each every thread would keep the peak of
    // the biggest listing it ever made.
    // Big blocks (a listing's text) go back to the system once freed.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals wait for sigwait() below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tavrix::server::UpdateServer server(line->options);
    for (const tavrix::server::Fault& fault : line->faults) server.AddFault(fault);
    if (!server.Start()) {
        std::cerr << "tavrix-update-server: cannot listen on " << line->options.bind << " port "
                  << line->options.port << "\n";
        return kCannotServe;
    }
    std::cerr << "listening on http://" << HostForUrl(line->options.bind) << ":" << server.Port()
              << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cerr << "stopping" << std::endl;
    server.Stop();
    return 0;
}
