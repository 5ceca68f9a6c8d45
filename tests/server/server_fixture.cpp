/*
 * Runs an UpdateServer inside the test process on a port the system picks, serving the scratch
 * root and logging into an in-memory stream, and talks to it with the tool's own HTTP client using
 * bodies built by the tool_wire helpers. A test writes its files under Root(), calls StartServer,
 * then makes requests through List or the two download calls. StopAndReadLog stops the server
 * before it reads the log, so it comes after the last request. The destructor stops a server that
 * is still running.
 */
#include "server_fixture.h"

#include <vector>

#include "tool_wire.h"

namespace tavrix::server::test {
namespace {

// 16 << 20 is 16 MiB: each download allocates a buffer this large up front for the client to fill.
constexpr std::size_t kDownloadBuffer = 16 << 20;

}  // namespace

// The root exists before any test writes to it, so a server can start on an empty tree.
ServerFixture::ServerFixture() { std::filesystem::create_directories(Root()); }

ServerFixture::~ServerFixture() {
    // server_ is null when the test never started a server.
    if (server_) server_->Stop();
}

void ServerFixture::StartServer(std::chrono::seconds stall) {
    StartServer([stall](ServerOptions& options) { options.stall = stall; });
}

void ServerFixture::StartServer(const std::function<void(ServerOptions&)>& adjust) {
    ServerOptions options;
    options.root = Root();
    // Port 0 lets the system choose a free port; Port() reads back the one actually bound.
    options.port = 0;
    options.stall = std::chrono::hours(1);
    // Stopping must not wait for idle connections to time out: with this,
    // a test would hang if it did.
    options.keepAliveTimeout = std::chrono::hours(1);
    options.log = &log_;
    // adjust runs after every default is set, so it can override any of them.
    adjust(options);
    server_ = std::make_unique<UpdateServer>(options);
    // A fatal assertion here returns only from StartServer, not from the test that called it.
    ASSERT_TRUE(server_->Start());
    ASSERT_GT(server_->Port(), 0);
}

std::string ServerFixture::StopAndReadLog() {
    server_->Stop();
    return log_.str();
}

std::string ServerFixture::Base() const {
    return "http://127.0.0.1:" + std::to_string(server_->Port());
}

std::string ServerFixture::ListingForm(std::string_view dirPath, std::string_view serial) {
    return ListingBody(dirPath, serial);
}

std::string ServerFixture::DownloadForm(std::string_view filePath, std::string_view serial) {
    return FormDownloadBody(filePath, serial);
}

int ServerFixture::List(std::string_view dirPath, std::string_view serial, ListingReply& reply,
                        bool* parsed) {
    std::string body;
    const int result =
        client_.PostText(Base() + "/rs/user/getFiles", ListingForm(dirPath, serial), body);
    // reply is parsed only on kHttpOk; parsed is false both for any other result and for a body
    // that fails to parse.
    const bool ok = result == kHttpOk && parser_.Parse(body, reply);
    if (parsed != nullptr) *parsed = ok;
    return result;
}

int ServerFixture::DownloadByPost(std::string_view filePath, std::string_view serial,
                                  std::string& bytes) {
    std::vector<char> buffer(kDownloadBuffer);
    std::int64_t size = 0;
    const int result = client_.PostToBuffer(Base() + "/rs/user/download",
                                            DownloadForm(filePath, serial), size, buffer);
    // On failure bytes is left untouched; on success it takes exactly the size the client reports,
    // not the whole buffer.
    if (result == kHttpOk) bytes.assign(buffer.data(), static_cast<std::size_t>(size));
    return result;
}

int ServerFixture::DownloadByGet(std::string_view filePath, std::string_view serial,
                                 std::string& bytes) {
    std::vector<char> buffer(kDownloadBuffer);
    std::int64_t size = 0;
    // The path is appended as given, and the serial goes in the sn query.
    const std::string url =
        Base() + "/rs/user/download" + std::string(filePath) + "?sn=" + std::string(serial);
    const int result = client_.GetByLength(url, {}, size, buffer);
    if (result == kHttpOk) bytes.assign(buffer.data(), static_cast<std::size_t>(size));
    return result;
}

}  // namespace tavrix::server::test
