// A wide-area link on loopback, for the WAN benchmark: a TCP relay from
// 127.0.0.1:<port> to 127.0.0.1:<upstream> that holds every byte back by a
// one-way delay in each direction and sends all connections' bytes of one
// direction through one link of a fixed rate, as an access link would.
//
//   wan_proxy --upstream PORT [--port PORT] [--delay-ms 20] [--rate-mbit 100]
//             [--max-connections 256]
//
// Prints "listening on 127.0.0.1:<port>" once (port 0 takes a free one),
// nothing per connection; ends on SIGTERM or SIGINT.
//
// The model: a chunk read from one side at time t goes onto its direction's
// link when the link is free (a serialisation clock shared by every
// connection), takes size / rate there, and reaches the other side the
// one-way delay later. A connection's chunks leave in the order they came.
// A new connection's first bytes wait one round trip, the handshake a real
// connection makes before it can send. Not modelled: TCP's slow start and
// loss; the link never drops, it queues.
// Before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it.
#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
  unsigned short port = 0;
  unsigned short upstream = 0;
  std::chrono::nanoseconds delay = std::chrono::milliseconds(20);
  double rate_mbit = 100;
  std::size_t max_connections = 256;
  std::size_t queue_limit = 0;  // per direction of a connection, in bytes
};

// One direction of the link, shared by every connection.
struct Link {
  Clock::time_point free_at{};
  double ns_per_byte = 0;

  // When a chunk of n bytes read now has crossed the link and the delay.
  Clock::time_point deliver_time(std::size_t n, std::chrono::nanoseconds delay) {
    auto now = Clock::now();
    auto start = free_at > now ? free_at : now;
    free_at = start + std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(n) * ns_per_byte));
    return free_at + delay;
  }
};

constexpr std::size_t kChunk = 16 * 1024;  // ~1.3 ms of a 100 Mbit/s link

class Connection;

// Bytes from one socket to the other, held back as the link says.
struct Pipe {
  struct Chunk {
    std::vector<char> bytes;  // empty: the sender's end (a half-close)
    Clock::time_point deliver;
  };

  Pipe(tcp::socket& from, tcp::socket& to, Link& link, asio::any_io_executor ex)
      : from(from), to(to), link(link), timer(ex) {}

  tcp::socket& from;
  tcp::socket& to;
  Link& link;
  asio::steady_timer timer;
  std::deque<Chunk> queue;
  std::size_t queued = 0;
  std::vector<char> buffer = std::vector<char>(kChunk);
  bool reading = false;
  bool writing = false;
  bool read_done = false;   // the sender's end is queued
  bool write_done = false;  // ... and passed on
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket client, const Settings& settings, Link& up, Link& down, std::size_t& active,
             std::function<void()> on_end)
      : client_(std::move(client)),
        server_(client_.get_executor()),
        settings_(settings),
        active_(active),
        on_end_(std::move(on_end)),
        to_server_(client_, server_, up, client_.get_executor()),
        to_client_(server_, client_, down, client_.get_executor()),
        handshake_(client_.get_executor()) {
    ++active_;
  }
  ~Connection() {
    --active_;
    on_end_();
  }

  void start() {
    auto self = shared_from_this();
    tcp::endpoint upstream(asio::ip::address_v4::loopback(), settings_.upstream);
    server_.async_connect(upstream, [this, self](boost::system::error_code ec) {
      if (ec) return close();
      boost::system::error_code ignored;
      // Small requests and replies go out as they come: the delay is the link's.
      client_.set_option(tcp::no_delay(true), ignored);
      server_.set_option(tcp::no_delay(true), ignored);
      read(to_client_);
      handshake_.expires_after(2 * settings_.delay);
      handshake_.async_wait([this, self](boost::system::error_code) { read(to_server_); });
    });
  }

 private:
  void read(Pipe& p) {
    if (closed_ || p.reading || p.read_done || p.queued > settings_.queue_limit) return;
    p.reading = true;
    auto self = shared_from_this();
    p.from.async_read_some(asio::buffer(p.buffer), [this, self, &p](boost::system::error_code ec, std::size_t n) {
      p.reading = false;
      if (closed_) return;
      if (n > 0) {
        auto deliver = p.link.deliver_time(n, settings_.delay);
        p.queue.push_back({std::vector<char>(p.buffer.begin(), p.buffer.begin() + static_cast<long>(n)), deliver});
        p.queued += n;
      }
      if (ec == asio::error::eof) {
        p.read_done = true;
        p.queue.push_back({{}, Clock::now() + settings_.delay});
      } else if (ec) {
        return close();  // a reset: both sides go
      }
      write(p);
      read(p);
    });
  }

  void write(Pipe& p) {
    if (closed_ || p.writing || p.queue.empty()) return;
    auto self = shared_from_this();
    auto& chunk = p.queue.front();
    p.writing = true;
    if (Clock::now() < chunk.deliver) {
      p.timer.expires_at(chunk.deliver);
      p.timer.async_wait([this, self, &p](boost::system::error_code) {
        p.writing = false;
        write(p);
      });
      return;
    }
    if (chunk.bytes.empty()) {
      p.writing = false;
      p.queue.pop_front();
      boost::system::error_code ignored;
      p.to.shutdown(tcp::socket::shutdown_send, ignored);
      p.write_done = true;
      if (to_server_.write_done && to_client_.write_done) close();
      return;
    }
    asio::async_write(p.to, asio::buffer(chunk.bytes), [this, self, &p](boost::system::error_code ec, std::size_t n) {
      p.writing = false;
      if (ec) return close();
      p.queued -= n;
      p.queue.pop_front();
      write(p);
      read(p);  // room again, perhaps
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    client_.close(ignored);
    server_.close(ignored);
    to_server_.timer.cancel();
    to_client_.timer.cancel();
    handshake_.cancel();
  }

  tcp::socket client_;
  tcp::socket server_;
  const Settings& settings_;
  std::size_t& active_;
  std::function<void()> on_end_;
  Pipe to_server_;
  Pipe to_client_;
  asio::steady_timer handshake_;
  bool closed_ = false;
};

class Proxy {
 public:
  Proxy(asio::io_context& io, const Settings& settings)
      : io_(io), settings_(settings), acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), settings.port)) {
    double ns_per_byte = 8e3 / settings.rate_mbit;  // 1 Mbit/s: 8000 ns a byte
    up_.ns_per_byte = ns_per_byte;
    down_.ns_per_byte = ns_per_byte;
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    // At the limit, connections wait in the listen backlog until one ends.
    if (accepting_ || active_ >= settings_.max_connections) return;
    accepting_ = true;
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      accepting_ = false;
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        std::make_shared<Connection>(std::move(socket), settings_, up_, down_, active_, [this] {
          asio::post(io_, [this] { accept(); });
        })->start();
      }
      accept();
    });
  }

  void stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  asio::io_context& io_;
  const Settings& settings_;
  tcp::acceptor acceptor_;
  Link up_;
  Link down_;
  std::size_t active_ = 0;
  bool accepting_ = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: wan_proxy --upstream PORT [--port PORT] [--delay-ms 20] [--rate-mbit 100] "
               "[--max-connections 256]\n");
  std::exit(2);
}

double number(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || v < 0) usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage();
    double v = number(argv[++i]);
    if (arg == "--port" && v <= 65535) {
      settings.port = static_cast<unsigned short>(v);
    } else if (arg == "--upstream" && v >= 1 && v <= 65535) {
      settings.upstream = static_cast<unsigned short>(v);
    } else if (arg == "--delay-ms") {
      settings.delay = std::chrono::nanoseconds(static_cast<long long>(v * 1e6));
    } else if (arg == "--rate-mbit" && v > 0) {
      settings.rate_mbit = v;
    } else if (arg == "--max-connections" && v >= 1) {
      settings.max_connections = static_cast<std::size_t>(v);
    } else {
      usage();
    }
  }
  if (settings.upstream == 0) usage();
  // Reading stops while a direction holds more than what the link has in
  // flight over a round trip, and a little more: a fast side cannot grow it.
  double bdp = settings.rate_mbit * 1e6 / 8 * 2 * static_cast<double>(settings.delay.count()) / 1e9;
  settings.queue_limit = static_cast<std::size_t>(bdp) + 256 * 1024;

  asio::io_context io;
  Proxy proxy(io, settings);
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](boost::system::error_code, int) {
    proxy.stop();
    io.stop();
  });
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(proxy.port()));
  std::fflush(stdout);
  proxy.accept();
  io.run();
  // The connections still open hold on to the proxy; they go with the process.
  std::_Exit(0);
}
