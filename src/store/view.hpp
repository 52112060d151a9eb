// A message-list view as the page and the remote interface describe it: one folder, one folder role
// (in one account or in all accounts of the scope), or the starred messages outside trash and junk,
// with a sort key and a direction. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs {

struct View {
  // The one account shown; unset = every account the scope allows.
  std::optional<std::int64_t> account_id;
  // "folder", "starred", or anything else for a role view (the role in `role`).
  std::string kind;
  // The folder role of a role view; unset counts as "" (the folders without a role).
  std::optional<std::string> role;
  // The folder of a "folder" view.
  std::optional<std::int64_t> folder_id;
  // "from", "to", "subject" or "size" (exact, lower case); anything else sorts by date.
  std::optional<std::string> sort;
  bool desc = false;

  bool operator==(const View&) const = default;
};

}  // namespace qs
