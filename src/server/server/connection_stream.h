#pragma once
// One accepted connection as an httplib stream. Every wait also watches the
// server's wake-up descriptor, so that stopping the server ends idle
// keep-alive waits and stuck writes at once; and a reply can be cut off so
// that not one more byte goes out. The connection loop reads each request's
// head itself and puts back the head httplib is to read.

#include <httplib.h>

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

    enum class Line { kComplete, kTooLong, kEnded };
    // The bytes up to and including the next "\n" into `line`: kTooLong when
    // `max` bytes come without one, kEnded when the peer closes, the read
    // times out or the server stops first.
    Line ReadLine(std::string& line, std::size_t max);
    // `bytes` are read before anything not yet read.
    void PutBack(std::string bytes);
    // Reads and drops what the peer still sends, until it closes, `quiet`
    // passes without a byte, or `limit` bytes are dropped: closing with
    // unread bytes would reset the connection and could destroy the reply
    // before the peer reads it.
    void Discard(std::size_t limit, std::chrono::milliseconds quiet);

    // Every later write fails.
    void Abort() { aborted_ = true; }
    bool Aborted() const { return aborted_; }

private:
    enum class Ready { kYes, kNo, kWoken };
    Ready Wait(short events, std::chrono::milliseconds timeout) const;
    // Refills pending_ once it is all read: recv's result, -1 on time-out.
    ssize_t Receive();

    int sock_;
    int wakeFd_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    // Received (or put back) and not yet read: requests are read a byte at a
    // time by httplib's line reader.
    std::string pending_;
    std::size_t at_ = 0;
    bool aborted_ = false;
};

}  // namespace tavrix::server
