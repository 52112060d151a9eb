// The shape of a tree gumbo built, walked without recursion (the trees tested here may be deep).
#pragma once

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "content/gumbo_arena.hpp"

namespace qs::test {

struct TreeSize {
  size_t depth = 0;  // the root's children are at depth 1
  size_t elements = 0;
  size_t nodes = 0;  // elements, text and comments
  size_t attributes = 0;
};

inline TreeSize tree_size(const GumboNode* root) {
  TreeSize size;
  std::vector<std::pair<const GumboNode*, size_t>> pending = {{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    ++size.nodes;
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    ++size.elements;
    size.attributes += node->v.element.attributes.length;
    size.depth = std::max(size.depth, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned k = 0; k < children.length; ++k)
      pending.emplace_back(static_cast<const GumboNode*>(children.data[k]), depth + 1);
  }
  return size;
}

// The tree gumbo builds for this markup as a fragment in a div, as the program parses mail.
inline TreeSize parsed_tree(std::string_view html) {
  GumboArena arena;
  GumboOptions options = arena.options();
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  return tree_size(gumbo_parse_with_options(&options, html.data(), html.size())->root);
}

}  // namespace qs::test
