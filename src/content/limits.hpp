// Ceilings on what a stranger's message can make the content code do, each with its reason, so
// every parser and converter here costs time in proportion to its input and bounded memory.
// Past a ceiling the input is flattened or cut, never refused: the message still opens with what
// is kept.
#pragma once

#include <cstddef>

namespace qs::content_limits {

// Message structure: header fields, parts, addresses.

// Markup: HTML and CSS, before gumbo and in what is built from its tree.

}  // namespace qs::content_limits
