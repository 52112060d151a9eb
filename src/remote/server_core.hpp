// The inside of one server start, shared by its accept loop and its connections (server.cpp,
// connection.cpp). Counters are atomic; the acceptor is touched only on `strand`; the connection
// registry has its own mutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"
#include "remote/runtime.hpp"
#include "remote/server.hpp"

namespace qs {

class Connection;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(RemoteHostPtr host, std::shared_ptr<asio::ssl::context> tls, asio::ip::tcp::acceptor acceptor,
             bool lan_only, ServerLimits limits);

  void start_accepting();
  // Closes the acceptor (waits for that unless called on an I/O thread) and ends idle connections.
  void stop();
  bool stopped() const { return stopped_; }

  void add_connection(const std::shared_ptr<Connection>& c);
  void remove_connection(Connection* c);

  const RemoteHostPtr host;
  const std::shared_ptr<asio::ssl::context> tls;
  const bool lan_only;
  const ServerLimits limits;
  const http::Router router;
  std::atomic<int> handshaking{0};
  std::atomic<int> serving{0};

 private:
  asio::awaitable<void> accept_loop();

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
  std::mutex connections_mutex_;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
};

// Runs one accepted connection to its end: TLS handshake, then HTTP/1.1 requests.
void spawn_connection(const std::shared_ptr<ServerCore>& core, asio::ip::tcp::socket socket);
// Ends the connection at once if it is handshaking or idle between requests; a request in
// progress gets its reply first. Any thread.
void stop_connection(const std::shared_ptr<Connection>& c);

http::Router build_router(const RemoteHostPtr& host);

}  // namespace qs
