// Every limit of the remote server in one table, each with its reason: what decides how much one
// connection, one request or one peer may take. The head, chunk and body limits are fixed; the
// times, places and the bodies' budget sit in ServerLimits so tests can shorten and shrink them
// (set_server_limits_for_tests). Constants only; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qs {

// Request head. A head must fit whole in memory before it is parsed.
inline constexpr std::size_t kMaxHeadBytes = 417792;   // the read buffer's largest size; a larger head is 431
inline constexpr std::size_t kMaxHeaderFields = 100;   // a 101st field is 431
inline constexpr std::size_t kMaxTargetBytes = 65534;  // a longer request target is 414

// Chunked bodies: only the data counts against a body limit, so the framing around it is capped.
inline constexpr std::size_t kMaxChunkLine = 4096;      // one chunk-size line with its extensions, or one trailer line
inline constexpr std::size_t kMaxTrailerBytes = 16384;  // every trailer field of one body together

// Request bodies, per route; a declared length over the limit is refused before any of it is read.
inline constexpr std::size_t kDefaultBodyLimit = 1048576;         // the JSON routes: sign-in, resume, sign-out
inline constexpr std::size_t kRpcBodyLimit = 41943040;            // a draft's text with its inline images
inline constexpr std::size_t kUploadBodyLimit = 52428800;         // one attachment file
inline constexpr std::uint64_t kSessionUploadLimit = 1073741824;  // every upload of one session together

// Sockets.
inline constexpr int kListenBacklog = 128;             // connections the system queues before we accept them
inline constexpr std::size_t kReadChunk = 16384;       // one read; a TLS record is at most this
inline constexpr std::chrono::seconds kCloseGrace{2};  // for the closing TLS alert once a connection ends

struct ServerLimits {
  // Times, each named where its wait begins (connection.cpp).
  std::chrono::milliseconds first_byte{5000};     // from accept to the peer's first byte: a silent peer goes
  std::chrono::milliseconds handshake{10000};     // from accept to a finished TLS handshake
  std::chrono::milliseconds request_head{30000};  // from a head's first byte to its blank line
  std::chrono::milliseconds idle{120000};         // between requests, between body reads, for one write
  // A whole body of a request without a valid token, from its first read: this much, plus a second
  // per `body_rate` bytes of its declared length (of what has arrived, for a chunked body), so a
  // stranger's body that crawls cannot hold its place. A signed-in client's has the idle limit only.
  std::chrono::milliseconds request_body{30000};
  std::size_t body_rate = 65536;

  // Places. A peer is one IPv4 address or one IPv6 /64, so no single peer can fill the server.
  int handshake_slots = 32;       // connections still in their TLS handshake, all peers
  int connection_slots = 256;     // open connections, handshakes included, all peers
  int handshakes_per_peer = 8;    // handshakes in progress from one peer
  int connections_per_peer = 32;  // open connections from one peer

  // Request bodies held in memory at once across the server, counted as their bytes arrive; past
  // it a request gets 503.
  std::size_t bodies_in_flight = 134217728;  // 128 MiB
};

// Of that budget, what bodies of requests without a valid token may hold: one peer at most an
// eighth, all such peers together half, so strangers alone never leave a signed-in client's largest
// upload without room.
inline constexpr std::size_t kStrangerPeerBodyShare = 8;
inline constexpr std::size_t kStrangersBodyShare = 2;

}  // namespace qs
