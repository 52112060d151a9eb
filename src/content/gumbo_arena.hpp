// Memory for one gumbo parse that is given back all at once. gumbo frees its tree by recursion,
// one C++ frame per level, so a tree deeper than the markup guard expected would overflow the
// stack as it is freed; here no tree is ever handed to gumbo_destroy_output. Every block gumbo
// takes is linked into a list, gumbo's own frees during the parse give blocks back at once, and
// the destructor frees whatever is left, in a loop. One parse per arena; one thread at a time.
#pragma once

#include <gumbo.h>

#include <cstddef>

namespace qs {

class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena();

  // `base` with this arena as its allocator; the arena must outlive what is parsed with them.
  GumboOptions options(GumboOptions base = kGumboDefaultOptions);

 private:
  struct Block {
    Block* prev;
    Block* next;
  };
  static void* allocate(void* arena, size_t size);
  static void release(void* arena, void* at);

  Block head_{&head_, &head_};  // the list's ends meet here
};

}  // namespace qs
