// Filing messages by role ("archive", "junk", "trash") for an account scope, and an account's
// folder for a role, made on its server when missing. The archive may instead be a local folder of
// the account named by the setting "archive_local_{account id}".
//
// Thread rules: any thread. The main connection's lock is taken for the scope check, for the
// lookups, and from the transaction's start to its end; never while a server is contacted, a worker
// is woken or an event emitted.
// Throws AppError with the sentence the user sees; no message changes and nothing is announced then
// (role folders made on the server before the failure stay).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/mail_context.hpp"
#include "store/folders.hpp"
#include "store/scope.hpp"

namespace qs {

// Archive and junk move to each account's folder of the role, making "Archive" or "Junk" on the
// server first where it is missing. Trash deletes for good what lies in a trash or local folder
// already, or whose account has no trash folder, and moves the rest there. One transaction for all
// accounts, handled in ascending account id.
void move_to_role_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                           std::string_view role);

// The account's folder with the role, or a new top-level server folder named for it ("Sent", "Junk",
// "Trash", "Drafts", "Archive"); any other role throws "unknown folder role".
Folder folder_for_role(const MailContext& mail, std::int64_t account_id, std::string_view role);

}  // namespace qs
