// A sync worker's stop flag, shared by the worker registry, the worker and its IDLE watcher,
// together with the IMAP connections that a stop cuts short: a worker blocked on a silent server
// ends at once instead of after the read time-out.
//
// Any thread. set() and hold() take the signal's own lock, never together with another lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "net/tls_stream.hpp"

namespace qs {

class StopSignal {
 public:
  // Keeps a connection registered with the signal while it lives. REQUIRES: the signal outlives it.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

   private:
    friend class StopSignal;
    Hold(StopSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    StopSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };

  bool is_set() const noexcept { return set_.load(); }
  // Sets the flag for good and aborts every held connection.
  void set();
  // While the answer lives, set() aborts the connection of `aborter`; when the flag is already set
  // it is aborted at once.
  [[nodiscard]] Hold hold(net::StreamAborter aborter);

 private:
  void release(std::uint64_t id);

  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::map<std::uint64_t, net::StreamAborter> held_;  // guarded by mutex_
  std::uint64_t next_id_ = 0;                         // guarded by mutex_
};

}  // namespace qs
