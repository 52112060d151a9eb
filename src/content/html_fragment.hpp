// Parsing an HTML fragment as the page will: gumbo's tree builder in a div context, after the
// nesting guard (sanitize_nesting.hpp) and with invalid UTF-8 repaired. Shared by the sanitiser
// and the remote-picture check, so both look at the same tree. Only a reader process parses (see
// reader/in_reader.hpp). Any thread.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>

#include "content/gumbo_arena.hpp"

namespace qs {

class HtmlFragment {
 public:
  // Gumbo's nodes point into the text they were parsed from: `html` must outlive this value
  // (a repaired copy is kept here). Neither copied nor moved, for the same reason.
  explicit HtmlFragment(std::string_view html);
  HtmlFragment(const HtmlFragment&) = delete;
  HtmlFragment& operator=(const HtmlFragment&) = delete;

  // The context element, whose children are the fragment; null when gumbo gives no element root.
  const GumboNode* root() const { return root_; }

 private:
  std::string repaired_;
  GumboArena arena_;  // holds the whole tree, which is never freed by gumbo's recursion
  const GumboNode* root_ = nullptr;
};

}  // namespace qs
