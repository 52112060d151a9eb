// The words of the full-text index under a prefix, found by seeking the index's word list once a
// word (FTS5 otherwise merges the lists of every such word before it answers a first row).
//
// Thread rules: on the connection's own thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

// The distinct heads of the index words that start with `prefix` (lower-case ASCII letters and
// digits, as the tokenizer stores them), in order: each word cut to its first `head_size`
// characters (0: whole words), so a head shorter than `head_size` is a whole word. Nothing when
// there are more than `most`, or when such a word holds anything but ASCII letters and digits.
std::optional<std::vector<std::string>> index_word_heads(Db& db, std::string_view prefix, size_t head_size,
                                                         size_t most);

}  // namespace qs
