#pragma once
// The Linux part of the curl adapter: CHttpClient opens and closes curl's
// sockets itself so that it knows them, and asks the kernel how many bytes
// each has received. curl reports nothing of a header line until the line is
// complete; the kernel's count shows every byte as it comes.

#include <cstdint>
#include <optional>

namespace tavrix {

// A socket as socket(2) makes it, close-on-exec; -1 on failure.
int OpenClientSocket(int family, int type, int protocol);
// 0 on success, as close(2).
int CloseClientSocket(int fd);
// The bytes received on a TCP socket so far, or nullopt when the kernel does
// not tell (not a TCP socket, or no such counter).
std::optional<std::uint64_t> SocketReceivedBytes(int fd);

}  // namespace tavrix
