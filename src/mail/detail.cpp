#include "mail/detail.hpp"

#include <algorithm>

#include "content/linear_reading.hpp"
#include "content/reader/pool.hpp"
#include "mail/texts.hpp"
#include "store/message_files.hpp"
#include "store/message_ref.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

ParsedMessage read_parsed(const std::filesystem::path& data_dir, const MessageRef& ref) {
  std::optional<ParsedMessage> parsed = read_stored_message(data_dir, ref);
  if (!parsed) throw AppError(std::string(mail_texts::kMessageUnreadable));
  return std::move(*parsed);
}

// The message's folder reference, checked against the scope; the lock is released on return.
MessageRef locked_lookup(Guarded<Db>& main_db, const Scope& scope, std::int64_t id, std::int64_t* date) {
  auto db = main_db.lock();
  check_messages_in_scope(scope, *db, {id});
  std::optional<MessageRef> ref = load_message_ref(*db, id);
  if (!ref) throw AppError(std::string(mail_texts::kMessageGone));
  if (date) {
    Stmt st = db->prepare("SELECT date FROM messages WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) throw AppError(std::string(mail_texts::kMessageGone));
    *date = st.get_i64(0);
  }
  return *ref;
}

}  // namespace

std::optional<ParsedMessage> read_stored_message(const std::filesystem::path& data_dir, const MessageRef& ref) {
  const Bytes raw = read_message_body(data_dir, ref.account_id, ref.id);
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  std::optional<ParsedMessage> parsed;
  if (ref.read_failure == ReadFailure::Message) {
    // A reader failed on it when it was stored: none is asked again.
    parsed = read_header_section_linearly(bytes);
  } else {
    const ReadingMessage reading("message " + std::to_string(ref.id));
    parsed = parse_message(bytes);
  }
  if (parsed) parsed->read_failure = std::max(parsed->read_failure, ref.read_failure);
  return parsed;
}

MessageDetail get_message_in_scope(Guarded<Db>& main_db, const std::filesystem::path& data_dir, const Scope& scope,
                                   std::int64_t id) {
  std::int64_t date = 0;
  const MessageRef ref = locked_lookup(main_db, scope, id, &date);
  ParsedMessage parsed;
  RenderedBody body;
  try {
    const ReadingMessage reading("message " + std::to_string(ref.id));  // its parse and its rendering
    parsed = read_parsed(data_dir, ref);
    body = render_body(parsed, RenderMode::Display);
  } catch (const ReaderUnavailable& e) {
    // No reader could be had, through no fault of the message: its header section still names it,
    // read by our own code, and its body waits for a later look.
    const Bytes raw = read_message_body(data_dir, ref.account_id, ref.id);
    parsed = read_header_section_linearly(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    body = unavailable_body(e.what());
  }

  MessageDetail d;
  d.id = ref.id;
  d.account_id = ref.account_id;
  d.folder_id = ref.folder_id;
  d.folder_role = ref.role;
  d.subject = std::string(trim_unicode(parsed.subject.value_or("")));
  d.from = collect_mailboxes(parsed.from);
  d.to = collect_mailboxes(parsed.to);
  d.cc = collect_mailboxes(parsed.cc);
  d.date = date;
  d.html = std::move(body.html);
  d.has_remote = body.has_remote;
  d.attachments = std::move(body.attachments);
  d.seen = ref.seen;
  d.flagged = ref.flagged;
  d.draft = ref.draft;
  return d;
}

LoadedAttachment load_attachment(Guarded<Db>& main_db, const std::filesystem::path& data_dir, const Scope& scope,
                                 std::int64_t id, std::uint64_t index) {
  const MessageRef ref = locked_lookup(main_db, scope, id, nullptr);
  ParsedMessage parsed = read_parsed(data_dir, ref);
  if (index >= parsed.attachments.size()) throw AppError(std::string(mail_texts::kAttachmentNotFound));
  MimePart& part = parsed.parts[parsed.attachments[index]];
  return LoadedAttachment{attachment_file_name(part, index), std::move(part.content)};
}

}  // namespace qs
