// One row of a message list or of a search answer, and its two JSON forms. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qs {

struct MessageRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string folder_name;
  std::string folder_role;  // "" for a folder without a role
  std::string from_name;
  std::string from_addr;
  std::string to_text;
  std::string subject;
  std::string preview;
  std::int64_t date = 0;  // Unix seconds
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool draft = false;
  bool has_attach = false;
  std::int64_t size = 0;               // bytes
  std::optional<std::string> snippet;  // search hits only

  bool operator==(const MessageRow&) const = default;
};

// The 18 members in field order (the desktop answers), snippet null when absent.
void to_json(nlohmann::ordered_json& out, const MessageRow& row);
// The same members in an object that keeps them sorted by name (the remote answers).
void to_json(nlohmann::json& out, const MessageRow& row);

}  // namespace qs
