// The composer's four operations, each limited to an account scope: preparing the draft a compose
// window starts from, saving it in the account's Drafts folder, sending it and filing the sent copy,
// and discarding a saved draft; plus the two checks the remote interface makes around them (a
// session attaches only what it uploaded or was staged for it).
//
// Thread rules: any thread. compose_prepare_in_scope holds the main connection's lock for its whole
// run (reading, rendering and staging included); save_draft_in_scope finds or makes the Drafts
// folder first (with its own locking and server connection), then holds the lock from the account
// lookup until the draft is filed; send_message_in_scope holds it only for the account lookup and
// for the filing, never while the SMTP server is talked to; discard_draft_in_scope holds it from the
// scope check to the commit. Workers are woken and events emitted after the lock is released.
// Throws AppError with the sentence the user reads (mail_texts, content_texts, the store's, the
// transport's); see each operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/reply.hpp"
#include "mail/draft_input.hpp"
#include "mail/mail_context.hpp"
#include "store/scope.hpp"

namespace qs {

// The draft for `mode` ("new", "reply", "reply_all", "forward", "draft"; any other text is a reply).
// "new" answers the given account and recipients and reads nothing else; every other mode needs
// `id` ("No message selected") and prepares from that stored message, whose account it takes.
// A given id or account outside the scope: "That is not available".
PreparedDraft compose_prepare_in_scope(const MailContext& mail, const Scope& scope, std::string_view mode,
                                       std::optional<std::int64_t> id, std::optional<std::int64_t> account_id,
                                       std::optional<std::string> to);

// Files the draft in its account's Drafts folder (made on the server when the account has none),
// replacing the draft that draft.draft_id names, and answers the new message's id.
std::int64_t save_draft_in_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft);

// Sends the draft over SMTP, then files the sent copy, removes draft.draft_id and marks
// draft.reply_to_id answered. Once the server has taken the message a filing failure throws
// "Your message was sent, but its copy could not be filed: {}".
void send_message_in_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft);

// Deletes a saved draft for good (its server copy too). An id that names no message does nothing
// and announces nothing; a message that is neither flagged draft nor in a drafts folder throws
// "That message is not a draft".
void discard_draft_in_scope(const MailContext& mail, const Scope& scope, std::int64_t id);

// Throws "{name}: can no longer be attached. …" for the first attachment whose path does not
// resolve to one of `uploads` (canonical paths).
void check_draft_uploads(const std::vector<AttachIn>& attachments, const std::set<std::filesystem::path>& uploads);

// The canonical path of each attachment, in order; paths that do not resolve are left out.
std::vector<std::filesystem::path> canonical_paths(const std::vector<AttachIn>& attachments);

}  // namespace qs
