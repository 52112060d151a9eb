// The remote server's status record, made afresh on every call for the four management commands:
// settings, whether it runs and where, its certificate's fingerprint, the last start failure, this
// computer's IPv4 addresses (best first), the remembered and connected computers, the sign-in log.
// build_remote_status holds the main database connection while it works (lock order: database,
// `remote_server`, `remote_error`, then the session map and the log one at a time); it never
// fails: a part that cannot be read stays empty or null. Any thread but the server's I/O threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/host.hpp"

namespace qs {

struct RemoteAddress {
  std::string address;
  std::string name;  // the adapter's name
};

struct RemoteDevice {
  std::string device_id;
  std::string name;
  std::vector<std::string> accounts;  // e-mail addresses, each once
  std::int64_t last_seen = 0;         // Unix seconds
  std::string address;
  bool connected = false;
  bool remembered = false;
};

struct Status {
  bool enabled = false;
  bool running = false;
  std::uint16_t port = 0;
  bool lan_only = true;
  std::optional<std::string> fingerprint;
  std::optional<std::string> error;
  std::vector<RemoteAddress> addresses;
  std::vector<RemoteDevice> devices;
  std::vector<Failure> failures;
};

// One unicast address of a network adapter.
struct InterfaceAddress {
  std::string name;
  std::string address;  // dotted decimal for IPv4; IPv6 addresses are never kept
  bool ipv4 = false;
  int prefix_length = 0;
  bool up = false;
  bool point_to_point = false;
};

std::vector<InterfaceAddress> list_interface_addresses();
// Up IPv4 addresses other than 0.0.0.0, loopback and link-local, ranked (private networks, then
// carrier-grade NAT (VPNs such as Tailscale), then others, then host routes and point-to-point
// links), enumeration order kept within a rank, an address repeated right after itself dropped.
std::vector<RemoteAddress> rank_addresses(const std::vector<InterfaceAddress>& all);

Status build_remote_status(const RemoteHost& host);
// Compact JSON, keys in the record's order.
std::string write_remote_status(const Status& status);

}  // namespace qs
