// A value with the mutex that guards it, so a field cannot be touched without its lock.
//   Guarded<std::map<int, int>> m;  { auto g = m.lock(); g->emplace(1, 2); }
#pragma once

#include <mutex>
#include <utility>

namespace qs {

template <class T>
class Guarded {
 public:
  class Ref {
   public:
    Ref(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }
    T& get() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Ref lock() { return Ref(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace qs
