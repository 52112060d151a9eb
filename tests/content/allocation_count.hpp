// Counts the bytes that operator new hands out on the calling thread while an AllocationCount
// lives, so a test can hold a converter's memory to a multiple of its input without timing it.
// malloc called by C libraries (gumbo, GMime) is not seen. One per thread at a time.
#pragma once

#include <cstddef>

namespace qs::test {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Every byte asked for since construction, freed or not: an upper bound of the peak.
  size_t bytes() const;
};

}  // namespace qs::test
