// A guard in front of the HTML parser. Hostile markup can make an HTML tree builder do work
// far out of proportion to its size: every start tag costs time in proportion to the depth of
// open elements (megabytes of unclosed <div>s keep a thread busy for minutes), and unclosed
// formatting elements with distinct attributes are re-opened inside every later block, so the
// tree grows with the square of the input (a 100 KB message becomes millions of elements).
//
// This pass skims the markup with a rough tokenizer and a small model of the tree builder (the
// stack of open elements with its scopes and implied end tags, the list of active formatting
// elements with its markers), and drops the start tags that would open more than `max_depth`
// elements at once or keep more than `max_formatting` formatting elements alive. Both limits
// sit far beyond what real mail uses.
//
// It only removes start tags; everything it lets through is still parsed and cleaned by the
// sanitiser, so a wrong guess here costs layout, never safety. Pure function; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

struct NestingLimits {
  size_t max_depth = 256;
  size_t max_formatting = 16;
};

// The markup with the start tags beyond the limits taken out, or nullopt when none had to go.
std::optional<std::string> limit_html_nesting(std::string_view html, NestingLimits limits = {});

}  // namespace qs
