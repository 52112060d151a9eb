// Turning a compose window's draft into one complete outgoing message, and the checks that run
// before any message is built (scope, attachable files).
//
// Thread rules: any thread. check_draft_scope takes the main connection's lock for its one query;
// is_attachable_path takes the lock of the picked paths for its lookup; building takes no lock of
// its own (the save operation calls it under the main connection's lock, sending does not) and
// writes nothing to disk or to the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/message_writer.hpp"
#include "mail/draft_input.hpp"
#include "mail/mail_context.hpp"
#include "store/accounts.hpp"
#include "store/scope.hpp"
#include "util/app_error.hpp"

namespace qs {

// A built message. `stored` is what is filed (with the Bcc header when there are Bcc recipients);
// `transmit`, present only then, is the same message without it, for the SMTP transaction. Both
// carry the same Message-ID and Date.
struct OutgoingMessage {
  std::string stored;
  std::string sender;                   // the account's e-mail address, unchanged
  std::vector<std::string> recipients;  // To, then Cc, then Bcc addresses, duplicates kept
  std::optional<std::string> transmit;

  const std::string& bytes_to_send() const { return transmit ? *transmit : stored; }
};

// The draft's account and the messages it names (reply_to_id, draft_id) lie within `scope`;
// throws "That is not available" otherwise.
void check_draft_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft);
// Throws "{name}: can no longer be attached. …" for the first attachment whose path a draft may not
// attach.
void check_attachments_allowed(const MailContext& mail, const std::vector<AttachIn>& attachments);
// A path a draft may attach: an existing file inside the data directory's "staging" folder, or one
// the user picked or dropped (MailContext::attach_paths), compared in canonical form.
bool is_attachable_path(const MailContext& mail, const std::filesystem::path& path);
bool contains_picked_path(const std::set<std::filesystem::path>& picked, const std::filesystem::path& canonical);
AppError make_choose_account_error();

// `html` with every `="qs-remote:` turned back into `="` (the compose window's disarmed pictures).
std::string restore_remote_pictures(std::string_view html);

// The HTML with every `src="data:image/…;base64,…"` whose data decodes replaced by a "cid:"
// reference, and the pictures taken out, numbered from 1 in order (Content-ID
// "img{n}.{first 12 characters of picture_id}@quillstork"). Data that does not decode stays as it is.
struct InlinePictures {
  std::string html;
  std::vector<InlineImage> images;
};
InlinePictures take_inline_pictures(std::string_view html, std::string_view picture_id);

// Builds the message from `draft` for `account`. Attachments are read from disk (sealed staged
// files opened with the data directory's key set). Throws "Could not read the attachment {name}"
// when one cannot be read; nothing is written anywhere.
OutgoingMessage build_outgoing_message(const std::filesystem::path& data_dir, const Account& account,
                                       const DraftInput& draft);

// A new random (version 4) UUID as 32 lower-case hex digits.
std::string uuid_hex();

// The domain of the Message-ID when the account's address holds no "@".
inline constexpr std::string_view kFallbackIdDomain = "quillstork.localhost";

}  // namespace qs
