// Counts what this thread allocates through operator new while a counter is alive, so a test can
// bound the memory some work takes without timing it: the bytes allocated in all (quadratic
// copying shows there) and the peak of the bytes held at once.
//
// Linking this file replaces the program's global operator new and delete (malloc and free
// underneath, which the sanitizers still watch). Counters nest; one thread each.
#pragma once

#include <cstddef>

namespace qs::test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Every allocation since the counter started, in bytes.
  size_t allocated() const;
  // The most held at once since the counter started, over what was held when it started.
  size_t peak() const;

 private:
  AllocationCounter* outer_;
  long long held_at_start_;
  long long peak_at_start_;
  size_t allocated_at_start_;
};

}  // namespace qs::test
