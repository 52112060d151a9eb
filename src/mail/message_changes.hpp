// Flagging and moving messages for an account scope: the operations behind the commands and remote
// requests set_flag and move_messages. Each runs change_frame's fixed order (limit, lock, scope
// check, one transaction with the actions of message_actions.hpp, commit, unlock, announcement).
//
// Thread rules: any thread; the main connection's lock is held from the scope check to the commit
// and never while workers are woken or events emitted. A move to another account first takes it
// only to learn what it copies, reads and parses those files without it, then runs in full; the
// files of deleted messages are removed after it is released.
// Throws AppError with the sentence the user sees; nothing is changed or announced then.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/mail_context.hpp"
#include "store/scope.hpp"

namespace qs {

void set_flag_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                       std::string_view flag, bool value);

// The destination's account must be in the scope; a folder id that names no folder is "That is not
// available" for a session's scope and "That folder no longer exists" for all accounts.
void move_messages_in_scope(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                            std::int64_t folder_id);

}  // namespace qs
