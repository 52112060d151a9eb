#include "remote/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "remote/certificate.hpp"
#include "remote/lan_filter.hpp"
#include "remote/server_core.hpp"
#include "remote/texts.hpp"
#include "remote/tls_config.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

std::mutex limits_mutex;
ServerLimits current_limits;
std::function<void()> current_setup_hook;

ServerLimits server_limits() {
  std::lock_guard l(limits_mutex);
  return current_limits;
}
std::function<void()> setup_hook() {
  std::lock_guard l(limits_mutex);
  return current_setup_hook;
}

boost::system::error_code errno_code() { return {errno, boost::system::system_category()}; }

// The server's sockets are opened close-on-exec in the same call (Asio's own open and accept leave
// them to every process the program starts, such as the web engine's helpers, which would then
// keep the port after a stop).
void open_listening(asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ec = errno_code();
    return;
  }
  acceptor.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) ::close(fd);
}

// The next waiting connection, on a strand of its own; none (with `ec` clear) when it went before
// it could be taken.
std::optional<asio::ip::tcp::socket> accept_one(asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) ec = errno_code();
    return std::nullopt;
  }
  asio::ip::tcp::socket socket(asio::make_strand(RemoteRuntime::get().io()));
  socket.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return socket;
}

void store_error(RemoteState& remote, std::optional<std::string> text) {
  *remote.remote_error.lock() = std::move(text);
}

// Steps of a start that can fail; each failure's text is what the status shows.
std::shared_ptr<RemoteServer> start_server(const RemoteHostPtr& host, const RemoteSettings& settings) {
  ServerIdentity identity = load_or_create_certificate(host->data_dir);
  auto tls = build_tls_context(identity);

  namespace ip = asio::ip;
  ip::tcp::acceptor acceptor(RemoteRuntime::get().io());
  boost::system::error_code ec;
  const ip::tcp::endpoint endpoint(ip::address_v4::any(), settings.port);
  open_listening(acceptor, ec);
  if (!ec) acceptor.set_option(ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec == asio::error::address_in_use) throw AppError(remote_texts::port_in_use(settings.port));
  if (ec) throw AppError(remote_texts::cannot_listen(settings.port, ec.message()));
  acceptor.non_blocking(true, ec);
  std::uint16_t port = 0;
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) throw AppError(ec.message());

  auto core = std::make_shared<ServerCore>(host, std::move(tls), std::move(acceptor), settings.lan_only,
                                           server_limits(), setup_hook());
  core->start_accepting();
  return std::make_shared<RemoteServer>(core, identity.fingerprint, port);
}

void stop_locked(RemoteState& remote) {
  std::shared_ptr<RemoteServer> server = std::move(*remote.remote_server.lock());
  if (server) server->stop();
}

}  // namespace

std::optional<std::uint16_t> parse_port_setting(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

RemoteSettings read_remote_settings(Db& db) {
  RemoteSettings s;
  s.enabled = read_setting(db, "remote_enabled") == std::optional<std::string>("1");
  if (auto port = read_setting(db, "remote_port")) s.port = parse_port_setting(*port).value_or(kDefaultRemotePort);
  s.lan_only = read_setting(db, "remote_lan_only") != std::optional<std::string>("0");
  return s;
}

void set_server_limits_for_tests(const ServerLimits& limits) {
  std::lock_guard l(limits_mutex);
  current_limits = limits;
}

void set_connection_setup_hook_for_tests(std::function<void()> hook) {
  std::lock_guard l(limits_mutex);
  current_setup_hook = std::move(hook);
}

RemoteServer::RemoteServer(std::shared_ptr<ServerCore> core, std::string fingerprint, std::uint16_t port)
    : core_(std::move(core)), fingerprint_(std::move(fingerprint)), port_(port) {}

RemoteServer::~RemoteServer() { stop(); }

void RemoteServer::stop() { core_->stop(); }

RemoteServer::Held RemoteServer::held_for_tests() const {
  const ServerCore::Counts c = core_->counts();
  return {c.connections, core_->bodies.held(), c.handshakes, c.accepted};
}

std::optional<std::string> start_remote_server(const RemoteHostPtr& host) {
  RemoteState& remote = host->remote;
  std::lock_guard lifecycle(remote.lifecycle);
  stop_locked(remote);
  RemoteSettings settings;
  {
    auto db = host->main_db.lock();
    settings = read_remote_settings(*db);
  }
  store_error(remote, std::nullopt);
  if (!settings.enabled) return std::nullopt;
  try {
    auto server = start_server(host, settings);
    *remote.remote_server.lock() = std::move(server);
    return std::nullopt;
  } catch (const std::exception& e) {
    std::string text = error_text(e);
    store_error(remote, text);
    return text;
  }
}

void stop_remote_server(RemoteState& remote) {
  std::lock_guard lifecycle(remote.lifecycle);
  stop_locked(remote);
}

ServerCore::ServerCore(RemoteHostPtr host_in, std::shared_ptr<asio::ssl::context> tls_in,
                       asio::ip::tcp::acceptor acceptor, bool lan_only_in, ServerLimits limits_in,
                       std::function<void()> setup_hook_in)
    : host(std::move(host_in)),
      tls(std::move(tls_in)),
      lan_only(lan_only_in),
      limits(limits_in),
      router(build_router(host)),
      bodies(limits_in.bodies_in_flight),
      setup_hook(std::move(setup_hook_in)),
      strand_(asio::make_strand(RemoteRuntime::get().io())),
      acceptor_(std::move(acceptor)),
      admission_(limits_in) {}

void ServerCore::start_accepting() {
  asio::co_spawn(
      strand_, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
}

asio::awaitable<void> ServerCore::accept_loop() {
  asio::steady_timer pause(strand_);
  while (!stopped_) {
    boost::system::error_code ec;
    co_await acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_) break;
    std::optional<asio::ip::tcp::socket> socket;
    if (!ec) socket = accept_one(acceptor_, ec);
    if (ec) {
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (!socket) continue;
    asio::ip::tcp::endpoint peer = socket->remote_endpoint(ec);
    if (ec || (lan_only && !is_lan_address(peer.address()))) continue;  // closed without a word
    // One connection that cannot be set up must not end the loop: nothing would be accepted again.
    try {
      admit(std::move(*socket), peer);
    } catch (const std::exception& e) {
      log_line("remote server could not set up the connection from " + peer.address().to_string() + ": " + e.what());
    }
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void ServerCore::stop() {
  if (stopped_.exchange(true)) return;
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::post(strand_, [self = shared_from_this(), closed] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    closed->set_value();
  });
  // On an I/O thread the strand may need this very thread: the socket then closes a moment later.
  if (!RemoteRuntime::on_io_thread()) done.wait();
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard l(connections_mutex_);
    for (auto& [id, weak] : connections_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) stop_connection(c);
}

void ServerCore::admit(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer) {
  std::shared_ptr<Connection> admitted, displaced;
  std::exception_ptr failed;
  {
    std::lock_guard l(connections_mutex_);
    const Admission::Id id = next_id_++;
    Admission::Verdict verdict = admission_.admit(id, peer_key(peer.address()), std::chrono::steady_clock::now());
    if (!verdict.admitted) return;  // the socket closes without a word
    if (auto it = connections_.find(verdict.evicted); it != connections_.end()) {
      displaced = it->second.lock();
      connections_.erase(it);
    }
    try {
      admitted = make_connection(shared_from_this(), id, std::move(socket), peer);
      connections_[id] = admitted;
    } catch (...) {
      admission_.release(id);
      connections_.erase(id);
      failed = std::current_exception();
    }
  }
  // `displaced` is out of the count already: it goes either way.
  if (displaced) evict_connection(displaced);
  if (failed) std::rethrow_exception(failed);
  run_connection(admitted);
}

void ServerCore::handshake_done(Admission::Id id) {
  std::lock_guard l(connections_mutex_);
  admission_.handshake_done(id);
}

void ServerCore::waiting(Admission::Id id) {
  std::lock_guard l(connections_mutex_);
  admission_.waiting(id, std::chrono::steady_clock::now());
}

bool ServerCore::busy(Admission::Id id) {
  std::lock_guard l(connections_mutex_);
  return admission_.busy(id);
}

void ServerCore::signed_in(Admission::Id id) {
  std::lock_guard l(connections_mutex_);
  admission_.signed_in(id);
}

void ServerCore::release(Admission::Id id) {
  std::lock_guard l(connections_mutex_);
  admission_.release(id);
  connections_.erase(id);
}

ServerCore::Counts ServerCore::counts() {
  std::lock_guard l(connections_mutex_);
  return {admission_.connections(), admission_.handshakes(), next_id_ - 1};
}

}  // namespace qs
