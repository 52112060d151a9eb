// Who gets a place on the remote server. Every accepted connection asks here first: a peer (one
// IPv4 address, or one IPv6 /64) has its own caps on handshakes and open connections, so it can
// never fill the server alone; when the server's places are all taken, a newcomer from a peer
// holding fewer places takes the place of the longest-waiting connection that never showed a
// valid token (never one running a handler, never one that signed in). Also the budget of
// request bodies held in memory at once.
// Admission is not thread-safe: the server's core holds it under its own mutex, so an eviction and
// a connection's step to busy are ordered: a connection is evicted before its handler starts, or
// never. BodyBudget is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "remote/clock.hpp"
#include "remote/limits.hpp"

namespace qs {

// The peer a connection counts against: the IPv4 address (also inside an IPv4-mapped IPv6
// address) or the first 64 bits of an IPv6 address, as bytes.
std::string peer_key(const boost::asio::ip::address& address);

class Admission {
 public:
  using Id = std::uint64_t;  // from 1
  explicit Admission(const ServerLimits& limits) : limits_(limits) {}

  struct Verdict {
    bool admitted = false;
    Id evicted = 0;  // a connection to close now, already out of the count; 0 for none
  };
  // A connection `id` from `peer` accepted at `now`, in its handshake and waiting on its peer.
  Verdict admit(Id id, const std::string& peer, Instant now);

  void handshake_done(Id id);
  // Waits on its peer from `now` (idle between requests, a head or a body arriving): evictable
  // unless signed in.
  void waiting(Id id, Instant now);
  // A handler runs for it: not evictable until it waits again. False when it was evicted already:
  // it is to close without running anything.
  bool busy(Id id);
  // It showed a valid token or signed in: never evicted.
  void signed_in(Id id);
  void release(Id id);

  int handshakes() const { return handshakes_; }
  int connections() const { return static_cast<int>(entries_.size()); }

 private:
  struct Entry {
    std::string peer;
    bool handshaking = true;
    bool waiting = true;
    bool signed_in = false;
    Instant waiting_since;
  };
  struct PeerCount {
    int handshakes = 0;
    int connections = 0;
  };
  // The longest-waiting evictable connection of the peer holding the most places of that kind,
  // when that peer holds at least two more than `newcomer`; 0 when there is none.
  Id victim(bool handshakes_only, int newcomer) const;
  void drop(Id id);

  ServerLimits limits_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, PeerCount> peers_;
  int handshakes_ = 0;
};

// Bytes of request bodies held at once, across the server. A lease grows as a body arrives and
// gives its bytes back when it is dropped. A stranger's lease (a request without a valid token)
// also counts against its peer's share and the strangers' share (limits.hpp).
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t cap)
      : cap_(cap), peer_cap_(cap / kStrangerPeerBodyShare), strangers_cap_(cap / kStrangersBodyShare) {}

  class Lease {
   public:
    // `stranger_peer`: the peer_key of a request without a valid token; empty for one with a token.
    Lease(BodyBudget& budget, std::string stranger_peer) : budget_(&budget), peer_(std::move(stranger_peer)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { budget_->give_back(peer_, held_); }
    // False, holding nothing more, when the budget (or a stranger's share) has no room for `bytes` more.
    bool grow(std::size_t bytes);

   private:
    BodyBudget* budget_;
    const std::string peer_;
    std::size_t held_ = 0;
  };

  std::size_t held() const {
    std::lock_guard l(mutex_);
    return held_;
  }

 private:
  bool take(const std::string& peer, std::size_t bytes);
  void give_back(const std::string& peer, std::size_t bytes);

  const std::size_t cap_, peer_cap_, strangers_cap_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;                                // guarded by mutex_
  std::size_t strangers_held_ = 0;                      // guarded by mutex_
  std::unordered_map<std::string, std::size_t> peers_;  // strangers' bytes by peer, none at 0; guarded by mutex_
};

}  // namespace qs
