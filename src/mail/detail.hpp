// Reading one message: its detail for display (sanitised HTML, addresses, visible attachments,
// flags) and one attachment's file name and bytes. Reading changes nothing: the message is not
// marked seen and no server change is queued.
//
// Thread rules: any thread. The main connection's lock is held for the scope check and the
// lookups only; the message file is read, unsealed, parsed and rendered after it is released.
// Throws "That is not available", "That message is no longer available", the file's error text
// ("That message is missing from this computer", unsealing errors), "This message could not be
// read", "Attachment not found", or the store's error text. A message that no reader could read
// for a cause that is not its own (ReaderUnavailable) shows its header section and a notice with
// that cause; an attachment of it throws the cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "content/mime.hpp"
#include "content/render.hpp"
#include "store/message_ref.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "util/guarded.hpp"

namespace qs {

struct MessageDetail {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string folder_role;
  std::string subject;  // trimmed; "" without a Subject header
  std::vector<Mailbox> from, to, cc;
  std::int64_t date = 0;  // as stored with the message
  std::string html;       // sanitised display HTML
  bool has_remote = false;
  // Numbered by position among all attachments; those the HTML shows by "cid:" are left out.
  std::vector<AttachmentInfo> attachments;
  bool seen = false;
  bool flagged = false;
  bool draft = false;
};

// The stored message read for display, reply and forward: by a reader, or, for a message a reader
// failed on when it was stored, by the linear reading alone; `read_failure` says which. None for
// bytes that are no message. Throws the file's error.
std::optional<ParsedMessage> read_stored_message(const std::filesystem::path& data_dir, const MessageRef& ref);

MessageDetail get_message_in_scope(Guarded<Db>& main_db, const std::filesystem::path& data_dir, const Scope& scope,
                                   std::int64_t id);

struct LoadedAttachment {
  std::string name;
  std::string content;  // decoded
};

// `index` counts every attachment of the message, inline pictures included (the numbers of
// MessageDetail::attachments).
LoadedAttachment load_attachment(Guarded<Db>& main_db, const std::filesystem::path& data_dir, const Scope& scope,
                                 std::int64_t id, std::uint64_t index);

}  // namespace qs
