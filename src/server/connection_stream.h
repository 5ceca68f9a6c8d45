#pragma once
// One accepted connection as an httplib stream. Every wait also watches the
// server's wake-up descriptor, so that stopping the server ends idle
// keep-alive waits and stuck writes at once; and a reply can be cut off so
// that not one more byte goes out.

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

namespace tavrix::server {

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, int wakeFd, std::chrono::milliseconds readTimeout,
                     std::chrono::milliseconds writeTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

    // True when something arrives within `timeout` (a request, or the peer
    // closing); false on time-out or when the server stops.
    bool WaitForRequest(std::chrono::milliseconds timeout) const;

    // Every later write fails.
    void Abort() { aborted_ = true; }
    bool Aborted() const { return aborted_; }

private:
    enum class Ready { kYes, kNo, kWoken };
    Ready Wait(short events, std::chrono::milliseconds timeout) const;

    int sock_;
    int wakeFd_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    // Requests are read a byte at a time by httplib's line reader.
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool aborted_ = false;
};

}  // namespace tavrix::server
