// Putting a reply together, and the JSON form of any prepared draft.
#include "content/reply.hpp"

#include "content/address_list.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

void put_json_text(nlohmann::ordered_json& out, const char* key, const std::optional<std::string>& value) {
  if (value) {
    out[key] = *value;
  } else {
    out[key] = nullptr;
  }
}

}  // namespace

PreparedDraft empty_draft(std::optional<std::int64_t> account_id, std::optional<std::string> to) {
  PreparedDraft d;
  d.account_id = account_id;
  d.to = std::move(to).value_or("");
  return d;
}

PreparedDraft prepare_reply(const ComposeSource& source, bool reply_all) {
  const ParsedMessage& msg = source.message;
  PreparedDraft d;
  d.account_id = source.account_id;
  ReplyRecipients r = reply_recipients(msg, source.folder_role, source.account_email, reply_all);
  d.to = format_address_list(r.to);
  d.cc = format_address_list(r.cc);
  d.subject = reply_subject(trimmed_subject(msg));
  d.html = reply_quote_html(msg.date.value_or(0), msg.from, source.message_html);
  ThreadIds ids = reply_thread_ids(msg);
  d.in_reply_to = std::move(ids.in_reply_to);
  d.references = std::move(ids.references);
  d.reply_to_id = source.id;
  return d;
}

void put_json_number(nlohmann::ordered_json& out, const char* key, std::optional<std::int64_t> value) {
  if (value) {
    out[key] = *value;
  } else {
    out[key] = nullptr;
  }
}

void put_json_attachments(nlohmann::ordered_json& out, const std::vector<AttachIn>& attachments) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AttachIn& a : attachments) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["path"] = a.path;
    item["name"] = a.name;
    item["size"] = a.size;
    list.push_back(std::move(item));
  }
  out["attachments"] = std::move(list);
}

nlohmann::ordered_json prepared_draft_to_json(const PreparedDraft& draft) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_json_number(out, "account_id", draft.account_id);
  out["to"] = draft.to;
  out["cc"] = draft.cc;
  out["bcc"] = draft.bcc;
  out["subject"] = draft.subject;
  out["html"] = draft.html;
  put_json_attachments(out, draft.attachments);
  put_json_text(out, "in_reply_to", draft.in_reply_to);
  put_json_text(out, "references", draft.references);
  put_json_number(out, "reply_to_id", draft.reply_to_id);
  put_json_number(out, "draft_id", draft.draft_id);
  return out;
}

}  // namespace qs
