#pragma once
// One connection of the HTTP front (http_front.h): its requests read, refused
// or handed to the handler, and their replies written, one after another.
// Only the front's sources include this header (it brings in Beast and Asio).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange unincluded
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/exchange.h"
#include "server/http_front.h"

namespace tavrix::server {

class HttpSession;

// What a connection needs of the front that holds it.
class SessionFront {
public:
    virtual const FrontSettings& Settings() const = 0;
    // The front's handler and finished callback (see HttpFront).
    virtual void Handle(Served& served) = 0;
    virtual void Finish(const Served& served, std::uint64_t bodyBytes, std::chrono::steady_clock::duration took) = 0;
    // The registry of held connections: waiting for a request until
    // `deadline` (the connection cap replaces the nearest), busy with one,
    // or gone.
    virtual void Waiting(HttpSession* session, std::chrono::steady_clock::time_point deadline) = 0;
    virtual void Busy(HttpSession* session) = 0;
    virtual void Gone(HttpSession* session) = 0;

protected:
    ~SessionFront() = default;
};

// One connection. Every step runs on the connection's strand.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    using Clock = std::chrono::steady_clock;
    using tcp = boost::asio::ip::tcp;

    HttpSession(SessionFront& front, tcp::socket socket);
    ~HttpSession() { front_.Gone(this); }

    void Begin() { NextRequest(); }

    // From Stop() or the connection cap: ends the connection in whatever it
    // is doing.
    void Abort();

    boost::asio::any_io_executor Executor() { return stream_.get_executor(); }

private:
    using error_code = boost::system::error_code;
    enum class Phase { kReading, kServing, kClosing };

    // --- Reading a request ---
    void NextRequest();
    void BeginRequest();
    void Read();
    void OnRead(error_code ec, std::size_t n);
    bool LinesFit();
    void Parse();
    bool CheckHead();

    // --- Serving it ---
    void Dispatch();
    void Hold();
    void EndDropped(const char* how);
    std::uint64_t LoggedBytes() const;
    void WriteHead();
    void WritePiece();
    void Pace();
    template <class Buffers, class Next>
    void WriteOut(const Buffers& buffers, Next next);
    void EndFailed(const std::string& why);
    void EndReply();
    void Log(std::uint64_t bytes);

    // --- Refusing ---
    void Refuse(int status, std::string reason);

    // --- Ending ---
    void Close();
    void Linger();
    void Drop();

    SessionFront& front_;
    const FrontSettings& settings_;
    boost::beast::tcp_stream stream_;
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    std::string remoteAddress_;
    bool aborted_ = false;
    Phase phase_ = Phase::kReading;

    // The request being read.
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    Clock::time_point start_;  // its first byte
    bool begun_ = false;
    bool timedOut_ = false;
    bool headChecked_ = false;
    bool continued_ = false;  // a "100 Continue" is being written
    std::string firstLine_;
    bool firstLineDone_ = false;
    bool headEnd_ = false;
    std::size_t headSeen_ = 0;   // head bytes looked at in all
    std::size_t scanned_ = 0;    // head bytes looked at, from the buffer's front
    std::size_t lineStart_ = 0;  // where the line being looked at begins
    std::size_t requests_ = 0;

    // The reply being sent.
    std::optional<Served> served_;
    bool keep_ = false;
    std::string out_;          // the head, until it is out
    std::vector<char> piece_;  // the piece of the body being written
    std::uint64_t at_ = 0;     // body bytes taken so far
    bool cutShort_ = false;
    Clock::time_point holdEnd_;

    // Closing.
    Clock::time_point lingerEnd_;
    std::size_t dropped_ = 0;
    std::vector<char> drain_;  // what is read to be dropped
};

}  // namespace tavrix::server
