// The program's settings: one text value per text key in the `settings` table. This layer stores
// any key; which keys exist, who may write them and their defaults belong to their users.
// Runs on the caller's connection and takes no lock of its own; nothing is cached, so every read
// sees the latest write of any connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"
#include "util/json_read.hpp"

namespace qs {

// The value, or nullopt when the key has no row. A database error also reads as nullopt, so a
// damaged or locked store falls back to each caller's default; this never throws.
std::optional<std::string> read_setting(Db& db, std::string_view key);

// Adds the row or replaces its value. Throws the library's error.
void write_setting(Db& db, std::string_view key, std::string_view value);

// A setting change requested by a remote computer: {"key": text, "value": text}; other members
// are ignored.
struct SetSetting {
  std::string key;
  std::string value;
};
// Throws JsonError with the record reader's text.
SetSetting read_set_setting(const json::Value& v);

}  // namespace qs
