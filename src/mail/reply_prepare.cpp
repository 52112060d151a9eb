// Preparing forwards and reopened drafts, and any mode from a stored message.
#include "mail/reply_prepare.hpp"

#include "content/address_list.hpp"
#include "content/reader/pool.hpp"
#include "content/texts.hpp"
#include "mail/detail.hpp"
#include "store/accounts.hpp"
#include "store/message_files.hpp"
#include "store/message_ref.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

PreparedDraft prepare_forward(const std::filesystem::path& data_dir, const ComposeSource& source,
                              const std::vector<AttachmentPart>& attachments, std::string to) {
  const ParsedMessage& msg = source.message;
  const std::string subject = trimmed_subject(msg);
  PreparedDraft d;
  d.account_id = source.account_id;
  d.to = std::move(to);
  d.subject = forward_subject(subject);
  d.html = forward_html(msg, subject, msg.date.value_or(0), source.message_html);
  d.attachments = stage_message_attachments(data_dir, attachments);
  return d;
}

PreparedDraft prepare_reopened_draft(const std::filesystem::path& data_dir, const ComposeSource& source,
                                     const std::vector<AttachmentPart>& attachments) {
  const ParsedMessage& msg = source.message;
  PreparedDraft d;
  d.account_id = source.account_id;
  d.to = format_address_list(msg.to);
  d.cc = format_address_list(msg.cc);
  d.bcc = format_address_list(msg.bcc);
  d.subject = trimmed_subject(msg);
  d.html = std::string(source.message_html);
  ThreadIds ids = draft_thread_ids(msg);
  d.in_reply_to = std::move(ids.in_reply_to);
  d.references = std::move(ids.references);
  d.draft_id = source.id;
  d.attachments = stage_message_attachments(data_dir, attachments);
  return d;
}

PreparedDraft prepare_stored_message(Db& db, const std::filesystem::path& data_dir, ComposeMode mode, std::int64_t id,
                                     std::optional<std::string> to) {
  std::optional<MessageRef> ref = load_message_ref(db, id);
  if (!ref) throw AppError(std::string(content_texts::kMessageGone));
  std::optional<Account> account = load_account(db, ref->account_id);
  if (!account) throw AppError(std::string(content_texts::kAccountNotFound));
  const ReadingMessage reading("message " + std::to_string(id));  // its parse, rendering and staging
  const std::optional<ParsedMessage> msg = read_stored_message(data_dir, *ref);
  if (!msg) throw AppError(std::string(content_texts::kMessageUnreadable));
  const RenderedBody body = render_body(*msg, RenderMode::Compose);

  const ComposeSource source{id, ref->account_id, ref->role, account->email, *msg, body.html};
  switch (mode) {
    case ComposeMode::Forward:
      return prepare_forward(data_dir, source, collect_attachment_parts(*msg), std::move(to).value_or(""));
    case ComposeMode::Draft: return prepare_reopened_draft(data_dir, source, collect_attachment_parts(*msg));
    case ComposeMode::ReplyAll: return prepare_reply(source, true);
    default: return prepare_reply(source, false);
  }
}

}  // namespace qs
