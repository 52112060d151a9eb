// The remote event bus: a broadcast of application events with 256 slots. The emitter sends;
// each remote event stream subscribes and receives every event sent after it subscribed. A
// subscriber that falls more than `capacity` events behind loses the oldest and learns how many.
// Sending never blocks and drops the event when nobody listens. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qs {

struct AppEvent {
  std::string name;
  std::shared_ptr<const nlohmann::json> payload;  // shared by every subscriber
};

class EventBus : public std::enable_shared_from_this<EventBus> {
 public:
  static constexpr size_t kDefaultCapacity = 256;
  explicit EventBus(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  class Subscription {
   public:
    Subscription(std::shared_ptr<EventBus> bus, std::uint64_t next);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    struct Item {
      std::optional<AppEvent> event;  // none when the wait timed out or the bus closed
      std::uint64_t missed = 0;       // events lost because this subscriber lagged
    };
    // Waits up to `timeout` for the next event.
    Item next(std::chrono::milliseconds timeout);

   private:
    std::shared_ptr<EventBus> bus_;
    std::uint64_t next_;
  };

  void send(const std::string& name, const nlohmann::json& payload);
  std::unique_ptr<Subscription> subscribe();
  size_t subscriber_count() const;
  // Wakes every waiting subscriber for good (the server is stopping).
  void close();

 private:
  friend class Subscription;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AppEvent> ring_;
  std::uint64_t first_seq_ = 0;  // sequence number of ring_.front()
  size_t subscribers_ = 0;
  bool closed_ = false;
};

}  // namespace qs
