#include "support/alloc_count.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace qs::test {

namespace {

// Per thread, counted only while a counter is alive. Sizes are what malloc really gave, so a
// block freed later subtracts what it added.
thread_local AllocationCounter* active = nullptr;
thread_local long long held = 0;
thread_local long long peak_held = 0;
thread_local size_t allocated_total = 0;

void note_alloc(void* p) {
  if (!active || !p) return;
  const size_t n = malloc_usable_size(p);
  allocated_total += n;
  held += static_cast<long long>(n);
  if (held > peak_held) peak_held = held;
}

void note_free(void* p) {
  if (!active || !p) return;
  held -= static_cast<long long>(malloc_usable_size(p));
}

void* allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}

void release(void* p) {
  note_free(p);
  std::free(p);
}

}  // namespace

AllocationCounter::AllocationCounter()
    : outer_(active), held_at_start_(held), peak_at_start_(peak_held), allocated_at_start_(allocated_total) {
  peak_held = held;
  active = this;
}

AllocationCounter::~AllocationCounter() {
  active = outer_;
  // The outer counter's peak covers this one's.
  if (peak_at_start_ > peak_held) peak_held = peak_at_start_;
}

size_t AllocationCounter::allocated() const { return allocated_total - allocated_at_start_; }

size_t AllocationCounter::peak() const {
  return peak_held > held_at_start_ ? static_cast<size_t>(peak_held - held_at_start_) : 0;
}

}  // namespace qs::test

void* operator new(size_t n) { return qs::test::allocate(n); }
void* operator new[](size_t n) { return qs::test::allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return qs::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return qs::test::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { qs::test::release(p); }
void operator delete[](void* p) noexcept { qs::test::release(p); }
void operator delete(void* p, size_t) noexcept { qs::test::release(p); }
void operator delete[](void* p, size_t) noexcept { qs::test::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { qs::test::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { qs::test::release(p); }
