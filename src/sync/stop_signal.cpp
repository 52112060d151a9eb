#include "sync/stop_signal.hpp"

#include <utility>

namespace qs {

StopSignal::Hold::Hold(Hold&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}

StopSignal::Hold& StopSignal::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (signal_) signal_->release(id_);
    signal_ = std::exchange(other.signal_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

StopSignal::Hold::~Hold() {
  if (signal_) signal_->release(id_);
}

void StopSignal::set() {
  std::lock_guard lock(mutex_);
  set_.store(true);
  for (auto& [id, aborter] : held_) aborter.abort();
}

StopSignal::Hold StopSignal::hold(net::StreamAborter aborter) {
  std::lock_guard lock(mutex_);
  // Read under the lock: a set() that runs now either sees this entry or is seen here.
  if (set_.load()) aborter.abort();
  const std::uint64_t id = ++next_id_;
  held_.emplace(id, std::move(aborter));
  return Hold(this, id);
}

void StopSignal::release(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  held_.erase(id);
}

}  // namespace qs
