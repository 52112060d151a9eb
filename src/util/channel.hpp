// An unbounded first-in-first-out queue between threads: many senders, one receiver.
// Senders and the receiver share one state; the channel closes when the receiver goes away
// (sends then fail) or when every sender is gone (the receiver then sees the end).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace qs {

template <class T>
class ChannelState {
 public:
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_gone = false;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {
    if (state_) {
      std::lock_guard l(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(const Sender& o) : Sender(o.state_) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      release();
      state_ = o.state_;
      if (state_) {
        std::lock_guard l(state_->mutex);
        ++state_->senders;
      }
    }
    return *this;
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard l(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard l(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (state_) {
      std::lock_guard l(state_->mutex);
      state_->receiver_gone = true;
      state_->queue.clear();
    }
  }

  enum class Status { Value, Timeout, Closed };

  // Waits for a value; nullopt once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock l(state_->mutex);
    state_->ready.wait(l, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }
  // Waits at most `timeout`; `status` says why it returned without a value.
  std::optional<T> recv_for(std::chrono::milliseconds timeout, Status* status = nullptr) {
    std::unique_lock l(state_->mutex);
    bool ok = state_->ready.wait_for(l, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    auto v = pop_locked();
    if (status) *status = v ? Status::Value : (ok ? Status::Closed : Status::Timeout);
    return v;
  }
  std::optional<T> try_recv() {
    std::lock_guard l(state_->mutex);
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace qs
