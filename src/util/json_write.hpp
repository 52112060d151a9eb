// JSON output as the rest of the system expects it: compact text with no white space between
// tokens, UTF-8 written as is, only the quotation mark, the backslash and control characters
// escaped (\b \f \n \r \t, others as \u00xx in lower-case hex); text that is not valid UTF-8 has
// its bad sequences replaced by U+FFFD rather than failing. Also the bridge between the strict
// reader's values and nlohmann::json. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace qs::json {

// Compact text. nlohmann::json holds object members sorted by key (the order of a JSON map);
// ordered_json keeps them in insertion order (records written member by member).
std::string write_compact(const nlohmann::json& j);
std::string write_compact(const nlohmann::ordered_json& j);
// Two-space indented text, "key": value, no line feed after the last brace (store.json, keys.json).
std::string write_pretty(const nlohmann::ordered_json& j);

// Appends `text` as a JSON string literal, quotes included, for answers written by hand.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Between the two value types. Numbers keep their class (integer, unsigned, floating point);
// to_nlohmann keeps members in the order the value holds them when built into ordered_json.
nlohmann::json to_nlohmann(const Value& v);
nlohmann::ordered_json to_ordered_nlohmann(const Value& v);
Value from_nlohmann(const nlohmann::json& j);
Value from_nlohmann(const nlohmann::ordered_json& j);

}  // namespace qs::json
