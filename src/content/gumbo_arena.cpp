#include "content/gumbo_arena.hpp"

#include <cstddef>
#include <cstdlib>

namespace qs {

GumboArena::~GumboArena() {
  for (Block* b = head_.next; b != &head_;) {
    Block* next = b->next;
    std::free(b);
    b = next;
  }
}

GumboOptions GumboArena::options(GumboOptions base) {
  base.allocator = &GumboArena::allocate;
  base.deallocator = &GumboArena::release;
  base.userdata = this;
  return base;
}

void* GumboArena::allocate(void* arena, size_t size) {
  // What follows the header keeps malloc's alignment.
  static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);
  // Zeroed: gumbo reads memory it never wrote on some markup (valgrind shows it), and the tree it
  // builds must not depend on what that memory held before.
  auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block) + size));
  if (b == nullptr) std::abort();  // gumbo has no way to fail, and nothing may unwind through it
  Block& head = static_cast<GumboArena*>(arena)->head_;
  b->prev = &head;
  b->next = head.next;
  head.next->prev = b;
  head.next = b;
  return b + 1;
}

void GumboArena::release(void*, void* at) {
  if (at == nullptr) return;
  Block* b = static_cast<Block*>(at) - 1;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  std::free(b);
}

}  // namespace qs
