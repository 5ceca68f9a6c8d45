// How fast a device tree comes over from the reference update server: a
// first update that downloads everything, an update that finds everything
// current (listings only), and a single listing round trip. Run with
// scripts/bench.sh; numbers depend on the machine, so nothing here asserts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "sync/tree_mirror.h"
#include "shared/http_client.h"
#include "emulated_drives.h"
#include "posix_disk.h"
#include "server/update_server.h"
#include "support/null_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrix;

// A served tree of `folders` folders with `files` files of `size` bytes each,
// and an emulated drive E: to mirror it onto.
class Bench {
public:
    Bench(int folders, int files, std::size_t size)
        : base_(fs::temp_directory_path() / ("tavrix-bench-" + std::to_string(::getpid()))),
          drives_(base_ / "drives"),
          disk_(drives_) {
        fs::remove_all(base_);
        const fs::path tree = base_ / "server" / "_default";
        const std::string content(size, 'd');
        for (int d = 0; d < folders; ++d) {
            for (int f = 0; f < files; ++f) {
                // Names differ across folders: the checksum folder on the disk is flat.
                // Appended piece by piece: GCC 12 at -O3 warns falsely about
                // "literal" + std::to_string(...) (-Wrestrict).
                std::string name = "d";
                name += std::to_string(d);
                name += 'f';
                name += std::to_string(f);
                name += ".bin";
                std::string folder = "dir";
                folder += std::to_string(d);
                const fs::path file = tree / folder / name;
                fs::create_directories(file.parent_path());
                std::ofstream(file, std::ios::binary) << content << d << f;
            }
        }
        fs::create_directories(base_ / "drives");
        fs::create_directories(base_ / "device");
        fs::create_directory_symlink(base_ / "device", base_ / "drives" / "e:");

        server_ = std::make_unique<server::UpdateServer>(
            server::ServerOptions{.root = base_ / "server", .bind = "127.0.0.1", .port = 0, .log = &log_});
        if (!server_->Start()) throw std::runtime_error("cannot start the update server");
        requests_ = std::make_unique<ServerRequests>(
            std::make_unique<CHttpClient>(g_userAgent),
            ServerEndpoints::ForServer("http://127.0.0.1:" + std::to_string(server_->Port())));
        mirror_ = std::make_unique<TreeMirror>(*requests_, window_, status_);
        mirror_->Target(disk_, "E:", "BENCH001");
    }
    ~Bench() {
        mirror_.reset();
        requests_.reset();
        server_.reset();
        fs::remove_all(base_);
    }

    int Sync() {
        mirror_->Reset();
        return mirror_->SyncDirectory("");
    }
    void ClearDevice() {
        fs::remove_all(base_ / "device");
        fs::create_directories(base_ / "device");
    }
    ServerRequests& requests() { return *requests_; }

private:
    fs::path base_;
    EmulatedDrives drives_;
    PosixDisk disk_;
    test::NullWindow window_;
    StatusLine status_{window_};
    std::ostringstream log_;
    std::unique_ptr<server::UpdateServer> server_;
    std::unique_ptr<ServerRequests> requests_;
    std::unique_ptr<TreeMirror> mirror_;
};

void BM_FirstUpdate(benchmark::State& st) {
    Bench bench(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), static_cast<std::size_t>(st.range(2)));
    for (auto _ : st) {
        st.PauseTiming();
        bench.ClearDevice();
        st.ResumeTiming();
        if (bench.Sync() != 0) st.SkipWithError("update failed");
    }
    st.SetBytesProcessed(st.iterations() * st.range(0) * st.range(1) * st.range(2));
    st.counters["files"] = static_cast<double>(st.range(0) * st.range(1));
}
BENCHMARK(BM_FirstUpdate)->Args({4, 25, 4096})->Args({2, 4, 4 << 20})->Unit(benchmark::kMillisecond);

void BM_UpToDate(benchmark::State& st) {
    Bench bench(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)), 1024);
    if (bench.Sync() != 0) st.SkipWithError("first update failed");
    for (auto _ : st) {
        if (bench.Sync() != 0) st.SkipWithError("update failed");
    }
    st.counters["listings"] = benchmark::Counter(static_cast<double>(st.range(0) + 1), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpToDate)->Args({20, 50})->Unit(benchmark::kMillisecond);

// One listing of a folder of range(0) files.
void BM_ListingRoundTrip(benchmark::State& st) {
    Bench bench(1, static_cast<int>(st.range(0)), 16);
    std::string reply;
    for (auto _ : st) {
        if (bench.requests().RequestListing(bench.requests().Endpoints().urlGetFiles, g_allFileRoot, "/dir0",
                                            "BENCH001", reply) != 0)
            st.SkipWithError("listing failed");
    }
    st.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ListingRoundTrip)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
