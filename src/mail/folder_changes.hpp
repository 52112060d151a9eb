// Creating, renaming and deleting folders for an account scope: server folders change on the
// server first, over a short IMAP session of their own, then in the store; folders kept on this
// computer change in the store only, with the folders below them. Every success ends with
// "folders-changed" {"account_id"}; renaming or deleting a server folder also asks the account's
// worker for a full pass, and deleting a local folder also emits "mail-changed" {"account_id"}.
//
// Thread rules: any thread. The main connection's lock is held for store steps only and is always
// released before an IMAP session opens.
// Throws AppError with the sentence the user sees (mail_texts, store_texts), or the text of the
// password, connection, IMAP or store failure. Nothing is stored before a server step succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/mail_context.hpp"
#include "store/folders.hpp"
#include "store/scope.hpp"

namespace qs {

// A local folder when `local`, when the account is archive-only, or inside a local parent; else a
// server folder. A parent that does not exist counts as none (for all accounts; a session's scope
// refuses it). Answers the new folder with its counts.
Folder create_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t account_id,
                              std::string_view name, std::optional<std::int64_t> parent_id, bool local);

void rename_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t folder_id, std::string_view name);

// A local folder goes with every local folder below it; a server folder alone (the full pass it
// asks for removes stored sub-folders the server no longer lists).
void delete_folder_in_scope(const MailContext& mail, const Scope& scope, std::int64_t folder_id);

// CREATE and SUBSCRIBE on the account's server, then the stored row with `role`. The name is trimmed,
// checked against the account's delimiter and encoded in modified UTF-7; without a parent of the
// account it goes below the account's namespace prefix ("INBOX." when every other folder lies there).
// Delimiter and prefix come from the account's server folders only, never from its local ones.
// Emits nothing.
Folder create_server_folder(const MailContext& mail, std::int64_t account_id, std::string_view name,
                            std::optional<std::int64_t> parent_id, std::string_view role);

// RENAME, then SUBSCRIBE of the new path (its failure ignored). Changes nothing in the store.
void rename_server_folder(const MailContext& mail, std::int64_t account_id, const std::string& old_path,
                          const std::string& new_path);

}  // namespace qs
