// The inside of one server start, shared by its accept loop and its connections (server.cpp,
// connection.cpp). The acceptor is touched only on `strand`; the admission count and the
// connection registry share one mutex; the bodies' budget is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include "remote/admission.hpp"
#include "remote/host.hpp"
#include "remote/router.hpp"
#include "remote/runtime.hpp"
#include "remote/server.hpp"

namespace qs {

class Connection;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(RemoteHostPtr host, std::shared_ptr<asio::ssl::context> tls, asio::ip::tcp::acceptor acceptor,
             bool lan_only, ServerLimits limits, std::function<void()> setup_hook);

  void start_accepting();
  // Closes the acceptor (waits for that unless called on an I/O thread) and ends idle connections.
  void stop();
  bool stopped() const { return stopped_; }

  // The admission count of connection `id`, as Admission names its steps.
  void handshake_done(Admission::Id id);
  void waiting(Admission::Id id);
  // False when the connection was evicted: it closes without running its handler.
  bool busy(Admission::Id id);
  void signed_in(Admission::Id id);
  void release(Admission::Id id);
  // For tests: the connections held, those of them in their handshake, and every connection
  // accepted so far (refused ones too), each read under one lock.
  struct Counts {
    int connections = 0;
    int handshakes = 0;
    std::uint64_t accepted = 0;
  };
  Counts counts();

  const RemoteHostPtr host;
  const std::shared_ptr<asio::ssl::context> tls;
  const bool lan_only;
  const ServerLimits limits;
  const http::Router router;
  BodyBudget bodies;
  const std::function<void()> setup_hook;  // tests only: runs as each connection is set up, may throw

 private:
  asio::awaitable<void> accept_loop();
  // Admits the connection (closing the one it displaces) or closes it; on the strand. When its setup
  // throws, its place is given back before the exception goes on.
  void admit(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
  std::mutex connections_mutex_;
  Admission admission_;                                                       // guarded by connections_mutex_
  std::unordered_map<Admission::Id, std::weak_ptr<Connection>> connections_;  // guarded by connections_mutex_
  Admission::Id next_id_ = 1;                                                 // on the strand
};

// One admitted connection, run to its end: TLS handshake, then HTTP/1.1 requests.
std::shared_ptr<Connection> make_connection(const std::shared_ptr<ServerCore>& core, Admission::Id id,
                                            asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
void run_connection(const std::shared_ptr<Connection>& c);
// Closes a connection that gave up its place to a newcomer. Any thread.
void evict_connection(const std::shared_ptr<Connection>& c);
// Ends the connection at once if it is handshaking or idle between requests; a request in
// progress gets its reply first. Any thread.
void stop_connection(const std::shared_ptr<Connection>& c);

http::Router build_router(const RemoteHostPtr& host);

}  // namespace qs
