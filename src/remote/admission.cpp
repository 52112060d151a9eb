#include "remote/admission.hpp"

#include <tuple>

namespace qs {

std::string peer_key(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    return std::string(b.begin(), b.end());
  }
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return peer_key(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  auto b = v6.to_bytes();
  return std::string(b.begin(), b.begin() + 8);
}

Admission::Verdict Admission::admit(Id id, const std::string& peer, Instant now) {
  Verdict v;
  PeerCount mine = peers_.contains(peer) ? peers_.at(peer) : PeerCount{};
  if (mine.handshakes >= limits_.handshakes_per_peer || mine.connections >= limits_.connections_per_peer) return v;
  // A handshake's place frees a connection's place too, so that is looked for first.
  Id out = 0;
  if (handshakes_ >= limits_.handshake_slots) {
    out = victim(true, mine.handshakes);
    if (!out) return v;
  } else if (connections() >= limits_.connection_slots) {
    out = victim(false, mine.connections);
    if (!out) return v;
  }
  if (out) drop(out);
  v.evicted = out;
  entries_[id] = Entry{peer, true, true, false, now};
  PeerCount& counts = peers_[peer];
  ++counts.handshakes;
  ++counts.connections;
  ++handshakes_;
  v.admitted = true;
  return v;
}

Admission::Id Admission::victim(bool handshakes_only, int newcomer) const {
  Id best = 0;
  std::tuple<int, Instant> best_key{};
  for (const auto& [id, e] : entries_) {
    if (!e.waiting || e.signed_in || (handshakes_only && !e.handshaking)) continue;
    const PeerCount& p = peers_.at(e.peer);
    int held = handshakes_only ? p.handshakes : p.connections;
    if (held < newcomer + 2) continue;
    // Most places first, then the longest wait.
    std::tuple<int, Instant> key{-held, e.waiting_since};
    if (!best || key < best_key) {
      best = id;
      best_key = key;
    }
  }
  return best;
}

void Admission::handshake_done(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.handshaking) return;
  it->second.handshaking = false;
  --peers_[it->second.peer].handshakes;
  --handshakes_;
}

void Admission::waiting(Id id, Instant now) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.waiting = true;
  it->second.waiting_since = now;
}

bool Admission::busy(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.waiting = false;
  return true;
}

void Admission::signed_in(Id id) {
  auto it = entries_.find(id);
  if (it != entries_.end()) it->second.signed_in = true;
}

void Admission::release(Id id) { drop(id); }

void Admission::drop(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  handshake_done(id);
  auto p = peers_.find(it->second.peer);
  if (--p->second.connections == 0) peers_.erase(p);
  entries_.erase(it);
}

bool BodyBudget::Lease::grow(std::size_t bytes) {
  if (!budget_->take(peer_, bytes)) return false;
  held_ += bytes;
  return true;
}

bool BodyBudget::take(const std::string& peer, std::size_t bytes) {
  auto fits = [](std::size_t held, std::size_t more, std::size_t cap) { return more <= cap && held <= cap - more; };
  std::lock_guard l(mutex_);
  if (!fits(held_, bytes, cap_)) return false;
  if (!peer.empty()) {
    auto it = peers_.find(peer);
    if (!fits(strangers_held_, bytes, strangers_cap_) || !fits(it == peers_.end() ? 0 : it->second, bytes, peer_cap_))
      return false;
    if (bytes == 0) return true;
    strangers_held_ += bytes;
    peers_[peer] += bytes;
  }
  held_ += bytes;
  return true;
}

void BodyBudget::give_back(const std::string& peer, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard l(mutex_);
  held_ -= bytes;
  if (peer.empty()) return;
  strangers_held_ -= bytes;
  auto it = peers_.find(peer);
  if ((it->second -= bytes) == 0) peers_.erase(it);
}

}  // namespace qs
