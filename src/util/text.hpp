// Small text helpers shared by every subsystem. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// Decodes the scalar value at text[i] and advances i past it. A byte that does not start a
// valid sequence decodes as U+FFFD and advances by one, so the walk always ends.
// REQUIRES: i < text.size().
char32_t next_code_point(std::string_view text, size_t& i);
void append_utf8(std::string& out, char32_t c);

// The first n Unicode scalar values of a UTF-8 text (the whole text when shorter).
std::string truncate_chars(std::string_view text, size_t n);
// Number of Unicode scalar values in a UTF-8 text.
size_t count_chars(std::string_view text);
bool is_valid_utf8(std::string_view text);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

std::string to_hex(const void* data, size_t len);  // lower-case
inline std::string to_hex(std::string_view s) { return to_hex(s.data(), s.size()); }
// Decodes hex digits (either case); nullopt on odd length or a non-hex character.
std::optional<std::string> from_hex(std::string_view hex);

std::string base64_encode(std::string_view bytes);     // standard alphabet, with padding
std::string base64url_encode(std::string_view bytes);  // URL-safe alphabet, no padding
// Strict standard base64 with padding; nullopt when the text is not canonical base64.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64url_decode(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view cut_on_char_boundary(std::string_view text, size_t max_bytes);
// Trims Unicode white space from both ends.
std::string_view trim_unicode(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// Equal but for the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// An optional "+" or "-", one or more ASCII digits and nothing else, fitting a signed 64-bit value;
// nullopt otherwise.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace qs
