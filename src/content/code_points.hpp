// Code-point level helpers for the content module: decoding UTF-8 one scalar value at a time,
// the Unicode White_Space property, and cutting text on a character boundary.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qs {

// Decodes the scalar value at text[i] and advances i past it. A byte that does not start a
// valid sequence decodes as U+FFFD and advances by one, so the walk always ends.
// REQUIRES: i < text.size().
char32_t next_code_point(std::string_view text, size_t& i);

void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view cut_on_char_boundary(std::string_view text, size_t max_bytes);

}  // namespace qs
