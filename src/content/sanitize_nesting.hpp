// A guard in front of the HTML parser. Hostile markup can make an HTML tree builder do work
// far out of proportion to its size: every start tag costs time in proportion to the depth of
// open elements (megabytes of unclosed <div>s keep a thread busy for minutes), and unclosed
// formatting elements with distinct attributes are re-opened inside every later block, so the
// tree grows with the square of the input (a 100 KB message becomes millions of elements).
//
// This pass reads the markup with the tokenizer's rules for tags, attributes and comments and a
// small model of the tree builder (the stack of open elements with its scopes and implied end
// tags, the list of active formatting elements with its markers, SVG and MathML content), and
// drops the start tags that would open more than `max_depth` elements at once or keep more than
// `max_formatting` formatting elements alive, and a tag's attributes past `max_attributes` (gumbo
// checks each against all before it). It also counts what the tree costs, re-opened copies
// included; once that passes the budget, every later tag and comment is dropped and the rest is
// read as text. Where the model is unsure it counts more, never less; from markup it cannot
// follow at all (a template) it counts every element opened after it and none closed. Markup on
// which gumbo aborts (its assertions are compiled in) is left out where the model sees it: an SVG
// or MathML element named like a table part or select, a CDATA section while SVG or MathML is
// open. The limits sit far beyond what real mail uses.
//
// The model is written from outside gumbo and will always miss some of it: it bounds what honest
// and most hostile markup costs, it is no defence. gumbo runs only in a reader process
// (reader/pool.hpp), whose deadline and memory ceiling end whatever the model lets through.
//
// It only removes markup; everything it lets through is still parsed and cleaned by the
// sanitiser, so a wrong guess here costs layout, never safety. A cut past a limit (not the html,
// head and body tags a fragment has no use for) writes one log line. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "content/limits.hpp"

namespace qs {

struct NestingLimits {
  size_t max_depth = content_limits::kMaxHtmlDepth;
  size_t max_formatting = content_limits::kMaxReopenedFormatting;
  size_t max_attributes = content_limits::kMaxHtmlAttributes;
  // What the tree may cost, in bytes as gumbo keeps it: a fixed allowance and so much per byte.
  size_t tree_bytes_fixed = content_limits::kHtmlTreeBytesFixed;
  size_t tree_bytes_per_byte = content_limits::kHtmlTreeBytesPerByte;
};

// The markup with the start tags beyond the limits taken out, or nullopt when none had to go.
std::optional<std::string> limit_html_nesting(std::string_view html, NestingLimits limits = {});

}  // namespace qs
