#pragma once
// One request being served, as an httplib stream. The request's bytes were
// all read before (see connection_hub.h), so reading never waits: it gives
// exactly those bytes, then the end. Writes go to the connection, which is
// non-blocking; every wait for it also watches the server's wake-up
// descriptor, so that stopping the server ends stuck writes at once. A reply
// can be cut off so that not one more byte goes out.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "server/socket_ends.h"

namespace tavrix::server {

class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int sock, const SocketEnds& ends, int wakeFd, std::chrono::milliseconds writeTimeout,
                     std::string request);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

    // Sends `n` bytes of the open file `fd` from `offset` with sendfile(2);
    // false when the connection fails, the file ends early or the server
    // stops. httplib counts a body only by the bytes its sink is given, so
    // the caller then gives the sink these `n` bytes (any `n` bytes: they are
    // not sent again): write() takes them as already sent.
    bool SendFile(int fd, std::size_t offset, std::size_t n);

    // The next write (the reply's head) is held back to go out with the body
    // that follows it, in the same packets.
    void BodyFollows() { bodyFollows_ = true; }

    // Every later write fails.
    void Abort() { aborted_ = true; }
    bool Aborted() const { return aborted_; }

private:
    // True once the connection takes bytes; false on time-out, when the
    // server stops or after Abort().
    bool WaitWritable() const;

    int sock_;
    const SocketEnds& ends_;
    int wakeFd_;
    std::chrono::milliseconds writeTimeout_;
    std::string request_;
    std::size_t at_ = 0;
    std::size_t sentAlready_ = 0;  // by SendFile, not yet given to write()
    bool bodyFollows_ = false;
    bool aborted_ = false;
};

}  // namespace tavrix::server
