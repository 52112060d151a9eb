// One connection of the remote server, as one coroutine on its own strand with a watchdog beside
// it: the TLS handshake under its time limit, then requests one after another (a head must arrive
// within its limit once begun; idle limits between requests and between body reads), each routed
// and answered, until either side closes, a limit passes or the server stops.
#include <array>
#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "remote/server_core.hpp"
#include "remote/texts.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr std::size_t kReadChunk = 16384;
constexpr std::chrono::seconds kCloseGrace{2};

}  // namespace

class Connection : public std::enable_shared_from_this<Connection>, public http::BodySource {
 public:
  Connection(std::shared_ptr<ServerCore> core, asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer)
      : core_(std::move(core)), peer_(peer), stream_(std::move(socket), *core_->tls), timer_(stream_.get_executor()) {}

  asio::any_io_executor executor() { return stream_.get_executor(); }
  asio::awaitable<void> run();
  asio::awaitable<void> watchdog();
  asio::awaitable<http::BodyRead> read(std::size_t limit) override;

  // On the connection's strand: a connection waiting for a handshake or a request ends now.
  void stop_if_waiting() {
    if (phase_ == Phase::Handshake || phase_ == Phase::Idle) set_deadline(Clock::now());
  }

 private:
  enum class Phase { Handshake, Idle, Head, Busy };

  void set_deadline(Clock::time_point d) {
    deadline_ = d;
    timer_.cancel();
  }
  void set_limit(std::chrono::milliseconds ms) { set_deadline(Clock::now() + ms); }
  asio::awaitable<bool> read_more();
  asio::awaitable<bool> write_all(std::string_view bytes);
  // Serves one request; false when the connection is to close.
  asio::awaitable<bool> serve_one();
  // A streamed body until it ends, the server stops or a write fails; the connection then closes.
  asio::awaitable<bool> send_stream(const http::Reply& reply, bool head_only);
  asio::awaitable<void> finish(bool tls_up);

  std::shared_ptr<ServerCore> core_;
  asio::ip::tcp::endpoint peer_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Phase phase_ = Phase::Handshake;
  bool done_ = false;
  std::string buffer_;  // received bytes not yet used (pipelined requests included)

  const http::RequestHead* head_ = nullptr;  // the request being served
  bool body_taken_ = false;
  bool body_complete_ = false;
};

void spawn_connection(const std::shared_ptr<ServerCore>& core, asio::ip::tcp::socket socket) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) {
    --core->handshaking;
    return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), ec);  // a failure only costs latency
  auto c = std::make_shared<Connection>(core, std::move(socket), peer);
  core->add_connection(c);
  asio::co_spawn(
      c->executor(), [c] { return c->watchdog(); }, asio::detached);
  asio::co_spawn(
      c->executor(), [c] { return c->run(); }, asio::detached);
}

void stop_connection(const std::shared_ptr<Connection>& c) {
  asio::post(c->executor(), [c] { c->stop_if_waiting(); });
}

asio::awaitable<void> Connection::watchdog() {
  auto self = shared_from_this();
  while (!done_) {
    if (deadline_ <= Clock::now()) {
      error_code ignored;
      stream_.lowest_layer().close(ignored);  // fails the pending read or write
      co_return;
    }
    timer_.expires_at(deadline_);
    error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> Connection::run() {
  auto self = shared_from_this();
  bool counted = false;
  bool tls_up = false;
  try {
    set_limit(core_->limits.handshake);
    if (core_->stopped()) set_deadline(Clock::now());
    error_code ec;
    co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    --core_->handshaking;
    counted = true;
    if (!ec && !core_->stopped()) {
      tls_up = true;
      struct Slot {
        std::atomic<int>& n;
        ~Slot() { --n; }
      } slot{core_->serving};
      if (core_->serving.fetch_add(1) < core_->limits.max_connections) {
        while (co_await serve_one()) {
        }
      }
    }
  } catch (const std::exception&) {
    // a fault of one connection ends that connection only
  }
  if (!counted) --core_->handshaking;
  co_await finish(tls_up);
}

asio::awaitable<void> Connection::finish(bool tls_up) {
  if (tls_up && stream_.lowest_layer().is_open()) {
    set_deadline(Clock::now() + kCloseGrace);
    error_code ec;
    co_await stream_.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  done_ = true;
  timer_.cancel();
  error_code ignored;
  stream_.lowest_layer().close(ignored);
  core_->remove_connection(this);
}

asio::awaitable<bool> Connection::read_more() {
  std::array<char, kReadChunk> chunk;
  error_code ec;
  std::size_t n = co_await stream_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
  if (ec && n == 0) co_return false;
  buffer_.append(chunk.data(), n);
  co_return true;
}

asio::awaitable<bool> Connection::write_all(std::string_view bytes) {
  set_limit(core_->limits.idle);
  error_code ec;
  co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<bool> Connection::serve_one() {
  // Idle until a byte of the next request arrives, then the whole head within its limit.
  http::HeadReader reader;
  http::RequestHead head;
  phase_ = buffer_.empty() ? Phase::Idle : Phase::Head;
  if (phase_ == Phase::Idle && core_->stopped()) co_return false;
  set_limit(phase_ == Phase::Idle ? core_->limits.idle : core_->limits.request_head);
  while (true) {
    http::HeadResult r = reader.read(buffer_, head);
    if (r.kind == http::HeadResult::Kind::Done) {
      buffer_.erase(0, r.consumed);
      break;
    }
    if (r.kind == http::HeadResult::Kind::Http2) co_return false;
    if (r.kind == http::HeadResult::Kind::Refused) {
      phase_ = Phase::Busy;
      co_await write_all(http::serialize_reply(http::empty_reply(r.status), false, true));
      co_return false;
    }
    if (!co_await read_more()) co_return false;
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Head;
      set_limit(core_->limits.request_head);
    }
  }

  phase_ = Phase::Busy;
  set_deadline(Clock::time_point::max());  // the handler's job takes what it takes
  head_ = &head;
  body_taken_ = false;
  body_complete_ = head.framing == http::BodyFraming::None;
  http::Router::Match match = core_->router.match(head.method, head.path);
  http::Reply reply;
  if (match.handler) {
    http::Request req{head, peer_, std::move(match.params), *this, [core = core_] { return core->stopped(); }};
    try {
      reply = co_await (*match.handler)(req);
    } catch (const std::exception&) {
      reply = http::failed_job_reply();
    }
  } else {
    reply = std::move(match.refusal);
  }
  if (reply.stream) co_return co_await send_stream(reply, head.method == "HEAD");
  // Unread body bytes would be taken for the next request: close instead of guessing.
  bool keep = head.keep_alive && body_complete_ && !core_->stopped();
  bool written = co_await write_all(http::serialize_reply(reply, head.method == "HEAD", !keep));
  head_ = nullptr;
  co_return written&& keep;
}

asio::awaitable<bool> Connection::send_stream(const http::Reply& reply, bool head_only) {
  if (!co_await write_all(http::serialize_stream_head(reply)) || head_only) co_return false;
  while (!core_->stopped()) {
    std::optional<std::string> piece = co_await reply.stream();
    if (!piece) {
      co_await write_all(http::chunk(""));
      break;
    }
    if (core_->stopped() || !co_await write_all(http::chunk(*piece))) break;
  }
  head_ = nullptr;
  co_return false;
}

asio::awaitable<http::BodyRead> Connection::read(std::size_t limit) {
  auto refuse = [](int status, std::string_view detail) {
    return http::BodyRead{std::nullopt, http::plain_reply(status, std::string(remote_texts::kBodyNotBuffered) + ": " +
                                                                      std::string(detail))};
  };
  if (body_taken_ || !head_) co_return refuse(400, "the body was already read");
  body_taken_ = true;
  const http::RequestHead& head = *head_;
  std::string body;
  if (head.framing == http::BodyFraming::None) co_return http::BodyRead{std::move(body), {}};
  if (head.expect_continue && buffer_.empty()) {
    if (!co_await write_all("HTTP/1.1 100 Continue\r\n\r\n")) co_return refuse(400, "connection closed");
  }
  auto too_large = [&] { return refuse(413, remote_texts::kLengthLimitExceeded); };
  if (head.framing == http::BodyFraming::Length) {
    std::uint64_t remaining = head.content_length;
    while (true) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer_.size()));
      body.append(buffer_, 0, take);
      buffer_.erase(0, take);
      remaining -= take;
      if (body.size() > limit) co_return too_large();
      if (remaining == 0) break;
      set_limit(core_->limits.idle);
      if (!co_await read_more()) co_return refuse(400, "connection closed before the body was complete");
    }
  } else {
    http::ChunkedDecoder decoder;
    while (true) {
      auto r = decoder.feed(buffer_, body);
      buffer_.erase(0, r.consumed);
      if (body.size() > limit) co_return too_large();
      if (r.kind == http::ChunkedDecoder::Result::Kind::Done) break;
      if (r.kind == http::ChunkedDecoder::Result::Kind::Malformed) co_return refuse(400, "invalid chunked encoding");
      set_limit(core_->limits.idle);
      if (!co_await read_more()) co_return refuse(400, "connection closed before the body was complete");
    }
  }
  set_deadline(Clock::time_point::max());
  body_complete_ = true;
  co_return http::BodyRead{std::move(body), {}};
}

}  // namespace qs
