// One connection of the remote server, as one coroutine on its own strand with a watchdog beside
// it. Every wait names its own time limit where it waits: the peer's first byte, the TLS
// handshake, the next request, its head, its body as a whole and each read of it, and each write.
// Requests are served one after another, each routed and answered, until either side closes, a
// limit passes, the server stops or a newcomer takes the connection's place (admission.hpp).
#include <algorithm>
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
#include "util/log.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// The connection's place among the handshakes in progress, given back when the handshake ends,
// however it ends.
class HandshakePermit {
 public:
  HandshakePermit(ServerCore& core, Admission::Id id) : core_(core), id_(id) {}
  HandshakePermit(const HandshakePermit&) = delete;
  HandshakePermit& operator=(const HandshakePermit&) = delete;
  ~HandshakePermit() { core_.handshake_done(id_); }

 private:
  ServerCore& core_;
  Admission::Id id_;
};

bool is_v1(std::string_view path) { return path == "/v1" || path.starts_with("/v1/"); }

void set_header(http::Reply& reply, std::string_view name, std::string value) {
  std::erase_if(reply.headers, [&](const auto& h) { return h.first == name; });
  reply.headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection>, public http::BodySource {
 public:
  Connection(std::shared_ptr<ServerCore> core, Admission::Id id, asio::ip::tcp::socket socket,
             asio::ip::tcp::endpoint peer)
      : core_(std::move(core)),
        id_(id),
        peer_(peer),
        peer_key_(peer_key(peer.address())),
        accepted_(Clock::now()),
        stream_(std::move(socket), *core_->tls),
        timer_(stream_.get_executor()) {}
  // The connection's place on the server goes with it.
  ~Connection() { core_->release(id_); }

  asio::any_io_executor executor() { return stream_.get_executor(); }
  asio::awaitable<void> run();
  asio::awaitable<void> watchdog();
  asio::awaitable<http::BodyRead> read(std::size_t limit) override;

  // On the connection's strand: a connection waiting for a handshake or a request ends now.
  void stop_if_waiting() {
    if (phase_ == Phase::Handshake || phase_ == Phase::Idle) set_deadline(Clock::now());
  }
  // On the connection's strand: its place went to a newcomer; every wait ends now.
  void evict() {
    error_code ignored;
    stream_.lowest_layer().close(ignored);
  }

 private:
  enum class Phase { Handshake, Idle, Head, Busy };

  void set_deadline(Clock::time_point d) {
    deadline_ = d;
    timer_.cancel();
  }
  // False when the peer stays silent for its first byte, or the handshake fails or runs late.
  asio::awaitable<bool> handshake();
  // Reads what has arrived by `deadline` into buffer_; false once the peer is gone or late.
  asio::awaitable<bool> read_more(Clock::time_point deadline);
  asio::awaitable<bool> write_all(std::string_view bytes, std::chrono::milliseconds limit);
  // Serves one request; false when the connection is to close.
  asio::awaitable<bool> serve_one();
  // A streamed body until it ends, the server stops or a write fails; the connection then closes.
  asio::awaitable<bool> send_stream(const http::Reply& reply, bool head_only);
  asio::awaitable<void> finish(bool tls_up);
  std::string peer_text() const { return peer_.address().to_string() + ":" + std::to_string(peer_.port()); }

  std::shared_ptr<ServerCore> core_;
  const Admission::Id id_;
  const asio::ip::tcp::endpoint peer_;
  const std::string peer_key_;
  const Clock::time_point accepted_;
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Phase phase_ = Phase::Handshake;
  bool done_ = false;
  std::string buffer_;  // received bytes not yet used (pipelined requests included)

  const http::RequestHead* head_ = nullptr;  // the request being served
  bool showed_token_ = false;                // it showed a valid token: its body is no stranger's
  bool body_taken_ = false;
  bool body_complete_ = false;
  std::optional<BodyBudget::Lease> body_lease_;  // the request body's bytes in the server's budget
};

std::shared_ptr<Connection> make_connection(const std::shared_ptr<ServerCore>& core, Admission::Id id,
                                            asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
  if (core->setup_hook) core->setup_hook();
  error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);  // a failure only costs latency
  return std::make_shared<Connection>(core, id, std::move(socket), peer);
}

void run_connection(const std::shared_ptr<Connection>& c) {
  asio::co_spawn(
      c->executor(), [c] { return c->watchdog(); }, asio::detached);
  asio::co_spawn(
      c->executor(), [c] { return c->run(); }, asio::detached);
}

void stop_connection(const std::shared_ptr<Connection>& c) {
  asio::post(c->executor(), [c] { c->stop_if_waiting(); });
}

void evict_connection(const std::shared_ptr<Connection>& c) {
  asio::post(c->executor(), [c] { c->evict(); });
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
  bool tls_up = false;
  try {
    tls_up = co_await handshake();
    if (tls_up) {
      while (co_await serve_one()) {
      }
    }
  } catch (const std::exception& e) {
    log_line("remote connection from " + peer_text() + " failed: " + e.what());
  }
  co_await finish(tls_up);
}

asio::awaitable<bool> Connection::handshake() {
  HandshakePermit permit(*core_, id_);
  if (core_->stopped()) co_return false;
  error_code ec;
  // A peer that says nothing goes sooner than one whose handshake is only slow.
  set_deadline(accepted_ + core_->limits.first_byte);
  co_await stream_.next_layer().async_wait(asio::ip::tcp::socket::wait_read,
                                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec || core_->stopped()) co_return false;
  set_deadline(accepted_ + core_->limits.handshake);
  co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && !core_->stopped();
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
}

asio::awaitable<bool> Connection::read_more(Clock::time_point deadline) {
  set_deadline(deadline);
  std::array<char, kReadChunk> chunk;
  error_code ec;
  std::size_t n = co_await stream_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
  if (ec && n == 0) co_return false;
  buffer_.append(chunk.data(), n);
  co_return true;
}

asio::awaitable<bool> Connection::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
  set_deadline(Clock::now() + limit);
  error_code ec;
  co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<bool> Connection::serve_one() {
  // Idle until a byte of the next request arrives, then the whole head within its own limit.
  http::HeadReader reader;
  http::RequestHead head;
  phase_ = buffer_.empty() ? Phase::Idle : Phase::Head;
  if (phase_ == Phase::Idle && core_->stopped()) co_return false;
  core_->waiting(id_);
  const Clock::time_point idle_deadline = Clock::now() + core_->limits.idle;
  Clock::time_point head_deadline = Clock::now() + core_->limits.request_head;
  while (true) {
    http::HeadResult r = reader.read(buffer_, head);
    if (r.kind == http::HeadResult::Kind::Done) {
      buffer_.erase(0, r.consumed);
      break;
    }
    if (r.kind == http::HeadResult::Kind::Http2) co_return false;
    if (r.kind == http::HeadResult::Kind::Refused) {
      phase_ = Phase::Busy;
      co_await write_all(http::serialize_reply(http::empty_reply(r.status), false, true), core_->limits.idle);
      co_return false;
    }
    if (!co_await read_more(phase_ == Phase::Idle ? idle_deadline : head_deadline)) co_return false;
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Head;
      head_deadline = Clock::now() + core_->limits.request_head;
    }
  }

  phase_ = Phase::Busy;
  // Under the admission lock: evicted by now, or never while the handler runs.
  if (!core_->busy(id_)) co_return false;
  set_deadline(Clock::time_point::max());  // the handler's job takes what it takes
  head_ = &head;
  showed_token_ = false;
  body_taken_ = false;
  body_complete_ = head.framing == http::BodyFraming::None;
  http::Router::Match match = core_->router.match(head.method, head.path);
  http::Reply reply;
  if (match.handler) {
    http::Request req{head,
                      peer_,
                      std::move(match.params),
                      *this,
                      [core = core_] { return core->stopped(); },
                      [this] {
                        showed_token_ = true;
                        core_->signed_in(id_);
                      }};
    try {
      reply = co_await (*match.handler)(req);
    } catch (const std::exception& e) {
      log_line("remote request " + head.method + " " + head.path + " from " + peer_text() + " failed: " + e.what());
      reply = http::failed_job_reply();
    }
  } else {
    reply = std::move(match.refusal);
  }
  body_lease_.reset();
  // Answers carry mail: no cache may keep them.
  if (is_v1(head.path)) set_header(reply, "cache-control", "no-store");
  if (reply.stream) co_return co_await send_stream(reply, head.method == "HEAD");
  // Unread body bytes would be taken for the next request: close instead of guessing.
  bool keep = head.keep_alive && body_complete_ && !core_->stopped();
  bool written = co_await write_all(http::serialize_reply(reply, head.method == "HEAD", !keep), core_->limits.idle);
  head_ = nullptr;
  co_return written&& keep;
}

asio::awaitable<bool> Connection::send_stream(const http::Reply& reply, bool head_only) {
  if (!co_await write_all(http::serialize_stream_head(reply), core_->limits.idle) || head_only) co_return false;
  while (!core_->stopped()) {
    std::optional<std::string> piece = co_await reply.stream();
    if (!piece) {
      co_await write_all(http::chunk(""), core_->limits.idle);
      break;
    }
    if (core_->stopped() || !co_await write_all(http::chunk(*piece), core_->limits.idle)) break;
  }
  head_ = nullptr;
  co_return false;
}

asio::awaitable<http::BodyRead> Connection::read(std::size_t limit) {
  auto refuse = [](int status, std::string_view detail) {
    return http::BodyRead{std::nullopt, http::plain_reply(status, std::string(remote_texts::kBodyNotBuffered) + ": " +
                                                                      std::string(detail))};
  };
  auto too_large = [] { return http::BodyRead{std::nullopt, http::too_large_reply()}; };
  auto no_room = [] { return http::BodyRead{std::nullopt, http::busy_reply()}; };
  if (body_taken_ || !head_) co_return refuse(400, "the body was already read");
  body_taken_ = true;
  const http::RequestHead& head = *head_;
  std::string body;
  if (head.framing == http::BodyFraming::None) co_return http::BodyRead{std::move(body), {}};
  // A declared length decides before a byte is read or "100 Continue" invites one.
  if (head.framing == http::BodyFraming::Length && head.content_length > limit) co_return too_large();
  // Bytes are counted as they arrive: a declared length costs nothing until it is sent.
  body_lease_.emplace(core_->bodies, showed_token_ ? std::string() : peer_key_);
  if (head.expect_continue && buffer_.empty()) {
    if (!co_await write_all("HTTP/1.1 100 Continue\r\n\r\n", core_->limits.idle))
      co_return refuse(400, "connection closed");
  }
  core_->waiting(id_);
  // A stranger's whole body has its own time, which grows with its size, so a crawling body cannot
  // hold its place; each read has the idle limit too. A signed-in client is never evicted and holds
  // no stranger's share: on a slow link its upload only needs each read to come in time.
  const Clock::time_point started = Clock::now();
  auto body_deadline = [&](std::uint64_t bytes) {
    if (showed_token_) return Clock::time_point::max();
    const std::uint64_t rate = std::max<std::size_t>(core_->limits.body_rate, 1);
    return started + core_->limits.request_body + std::chrono::milliseconds(bytes * 1000 / rate);
  };
  auto next_read = [&](Clock::time_point body_end) { return std::min(Clock::now() + core_->limits.idle, body_end); };
  if (head.framing == http::BodyFraming::Length) {
    const Clock::time_point body_end = body_deadline(head.content_length);
    std::uint64_t remaining = head.content_length;
    while (true) {
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer_.size()));
      if (!body_lease_->grow(take)) co_return no_room();
      body.append(buffer_, 0, take);
      buffer_.erase(0, take);
      remaining -= take;
      if (remaining == 0) break;
      if (!co_await read_more(next_read(body_end)))
        co_return refuse(400, "connection closed before the body was complete");
    }
  } else {
    http::ChunkedDecoder decoder;
    while (true) {
      const std::size_t before = body.size();
      auto r = decoder.feed(buffer_, body);
      buffer_.erase(0, r.consumed);
      if (body.size() > limit) co_return too_large();
      if (!body_lease_->grow(body.size() - before)) co_return no_room();
      if (r.kind == http::ChunkedDecoder::Result::Kind::Done) break;
      if (r.kind == http::ChunkedDecoder::Result::Kind::Malformed) co_return refuse(400, "invalid chunked encoding");
      if (!co_await read_more(next_read(body_deadline(body.size()))))
        co_return refuse(400, "connection closed before the body was complete");
    }
  }
  // Evicted while its body came: the handler has done nothing yet, and does nothing now.
  if (!core_->busy(id_)) co_return refuse(400, "connection closed");
  set_deadline(Clock::time_point::max());
  body_complete_ = true;
  co_return http::BodyRead{std::move(body), {}};
}

}  // namespace qs
