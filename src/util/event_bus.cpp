#include "util/event_bus.hpp"

namespace qs {

EventBus::Subscription::Subscription(std::shared_ptr<EventBus> bus, std::uint64_t next)
    : bus_(std::move(bus)), next_(next) {}

EventBus::Subscription::~Subscription() {
  std::lock_guard l(bus_->mutex_);
  --bus_->subscribers_;
}

EventBus::Subscription::Item EventBus::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock l(bus_->mutex_);
  auto end_seq = [&] { return bus_->first_seq_ + bus_->ring_.size(); };
  bus_->changed_.wait_for(l, timeout, [&] { return bus_->closed_ || next_ < end_seq(); });
  Item item;
  if (next_ >= end_seq()) return item;
  if (next_ < bus_->first_seq_) {
    item.missed = bus_->first_seq_ - next_;
    next_ = bus_->first_seq_;
  }
  item.event = bus_->ring_[next_ - bus_->first_seq_];
  ++next_;
  return item;
}

void EventBus::send(const std::string& name, const nlohmann::json& payload) {
  {
    std::lock_guard l(mutex_);
    if (subscribers_ == 0 || closed_) return;
    ring_.push_back(AppEvent{name, std::make_shared<const nlohmann::json>(payload)});
    if (ring_.size() > capacity_) {
      ring_.pop_front();
      ++first_seq_;
    }
  }
  changed_.notify_all();
}

std::unique_ptr<EventBus::Subscription> EventBus::subscribe() {
  std::lock_guard l(mutex_);
  ++subscribers_;
  return std::make_unique<Subscription>(shared_from_this(), first_seq_ + ring_.size());
}

size_t EventBus::subscriber_count() const {
  std::lock_guard l(mutex_);
  return subscribers_;
}

void EventBus::close() {
  {
    std::lock_guard l(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace qs
