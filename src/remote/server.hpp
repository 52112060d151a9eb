// The remote server's lifecycle: its three settings, starting it (certificate, listening socket,
// TLS, accept loop) and stopping it. Start and stop are plain calls on the caller's thread,
// serialised by RemoteState::lifecycle; stop closes the listening socket before it returns, so a
// restart on the same port never meets the old socket. Sessions, remembered devices, sign-in
// limits and the log survive a stop. Call from any thread but the server's own I/O threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "remote/host.hpp"
#include "remote/limits.hpp"

namespace qs {

struct RemoteSettings {
  bool enabled = false;  // "remote_enabled" is exactly "1"
  std::uint16_t port = 47900;
  bool lan_only = true;  // off only when "remote_lan_only" is exactly "0"
};
inline constexpr std::uint16_t kDefaultRemotePort = 47900;

// REQUIRES: the caller holds the connection's lock. Never fails: unreadable settings take defaults.
RemoteSettings read_remote_settings(Db& db);
// "+8080" and "08080" are 8080; anything but optional "+" and digits, above 65535, or 0 gives none.
std::optional<std::uint16_t> parse_port_setting(std::string_view text);

// Tests shorten the times and shrink the places of the servers started after the call.
void set_server_limits_for_tests(const ServerLimits& limits);
// Tests make a connection's setup fail: `hook` runs as each connection of the servers started after
// the call is set up, and may throw. An empty hook turns it off.
void set_connection_setup_hook_for_tests(std::function<void()> hook);

class ServerCore;

// The running server, held by `remote_server`.
class RemoteServer {
 public:
  RemoteServer(std::shared_ptr<ServerCore> core, std::string fingerprint, std::uint16_t port);
  ~RemoteServer();  // stops it
  const std::string& fingerprint() const { return fingerprint_; }
  std::uint16_t port() const { return port_; }
  // Closes the listening socket, ends idle connections and lets requests in progress finish.
  void stop();

  // What the server holds now, for tests that wait for a crowd to arrive or to leave.
  struct Held {
    int connections = 0;
    std::size_t body_bytes = 0;
    int handshakes = 0;          // of the connections, those in their TLS handshake
    std::uint64_t accepted = 0;  // every connection taken so far, refused ones too
  };
  Held held_for_tests() const;

 private:
  std::shared_ptr<ServerCore> core_;
  std::string fingerprint_;
  std::uint16_t port_;
};

// Stops the running server, reads the settings and, when enabled, starts a new one. A failure's
// text is stored in `remote_error` and returned; success (also with the server off) is nullopt.
std::optional<std::string> start_remote_server(const RemoteHostPtr& host);
void stop_remote_server(RemoteState& remote);

}  // namespace qs
