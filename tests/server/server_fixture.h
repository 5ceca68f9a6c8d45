#pragma once
// An update server in-process on an ephemeral loopback port, serving a
// scratch tree, and the update tool's own HTTP client to talk to it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "shared/http_client.h"
#include "server/update_server.h"
#include "sync/listing_reply.h"
#include "temp_tree.h"

namespace tavrix::server::test {

class ServerFixture : public ::testing::Test {
protected:
    static constexpr std::string_view kSerial = "SN000001";       // has a tree of its own
    static constexpr std::string_view kOtherSerial = "ZZ999999";  // gets _default

    ServerFixture();
    ~ServerFixture() override;

    // Write the tree under Root() first.
    void StartServer(std::chrono::seconds stall = std::chrono::hours(1));
    // With the options changed by `adjust` first.
    void StartServer(const std::function<void(ServerOptions&)>& adjust);
    // Stops the server; its log can then be read.
    std::string StopAndReadLog();

    std::filesystem::path Root() const { return temp_.Path() / "root"; }
    std::filesystem::path Write(std::string_view relative, std::string_view bytes) const {
        return temp_.Write(relative, bytes);
    }
    std::string Base() const;  // http://127.0.0.1:<port>
    int Port() const { return server_->Port(); }
    UpdateServer& Server() { return *server_; }

    // The tool's requests, built the way the tool builds them.
    static std::string ListingForm(std::string_view dirPath, std::string_view serial);
    static std::string DownloadForm(std::string_view filePath, std::string_view serial);

    // Listing of `dirPath` (such as "/allfile/g_code"): the client's result;
    // `reply` is parsed when the result is kHttpOk and `parsed` says whether
    // it could be.
    int List(std::string_view dirPath, std::string_view serial, ListingReply& reply,
             bool* parsed = nullptr);
    // Downloads of `filePath` (such as "/allfile/g_code/a.bin"): the client's
    // result and the body received.
    int DownloadByPost(std::string_view filePath, std::string_view serial, std::string& bytes);
    int DownloadByGet(std::string_view filePath, std::string_view serial, std::string& bytes);

private:
    TempTree temp_;
    std::ostringstream log_;
    std::unique_ptr<UpdateServer> server_;

protected:
    // Declared after the server: closes its connections before the server stops.
    CHttpClient client_{g_userAgent, {std::chrono::milliseconds(2000), std::chrono::seconds(1)}};
    ListingParser parser_;
};

}  // namespace tavrix::server::test
