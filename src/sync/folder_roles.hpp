// Folder discovery: the server's LIST answer turned into folders with names, selectability and
// roles. Special-use attributes (RFC 6154) decide first; then, for folders still without a role,
// the last part of the name ("Sent Items", "Spam", …). Every role but "inbox" goes to at most one
// folder, the first in LIST order of its kind of evidence. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/imap/response.hpp"

namespace qs {

// One folder of a LIST answer, kept for one full pass.
struct ServerFolder {
  std::string path;                  // the name as the server spells it (modified UTF-7)
  std::string name;                  // `path` decoded, delimiters included
  std::optional<std::string> delim;  // absent for NIL
  std::string role;                  // "" for none
  bool selectable = true;
  bool operator==(const ServerFolder&) const = default;
};

// The folders of `entries`, in LIST order, with their roles decided.
std::vector<ServerFolder> discover_folders(const std::vector<imap::MailboxListEntry>& entries);

// The role a special-use attribute names ("" for none); compared without regard to case.
std::string_view special_use_role(std::string_view attribute);
// The role a folder's lower-cased last name part suggests ("" for none).
std::string_view name_role(std::string_view lower_leaf);

// Full passes synchronise folders in this order: inbox, drafts, sent, the rest, archive, junk, trash.
int role_rank(std::string_view role);

}  // namespace qs
