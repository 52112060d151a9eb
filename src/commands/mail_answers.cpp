#include "commands/mail_answers.hpp"

#include <vector>

#include "util/json_write.hpp"

namespace qs::commands {

namespace {

using json::append_json_string;

void append_int(std::string& out, std::int64_t n) { out += std::to_string(n); }
void append_uint(std::string& out, std::uint64_t n) { out += std::to_string(n); }
void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Writes `"name":`; the names are fixed ASCII keys that need no escaping.
void key(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += "\":";
}

void append_rows(std::string& out, const std::vector<MessageRow>& rows) {
  key(out, "rows");
  out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_message_row(out, rows[i]);
  }
  out += ']';
}

// {"rows":[...],"<first>":n,"<second>":n}
std::string rows_answer(const std::vector<MessageRow>& rows, std::string_view first, const std::string& first_value,
                        std::string_view second, const std::string& second_value) {
  std::string out;
  // Rows run to about half a kilobyte each; one reservation spares the regrowth of a big page.
  out.reserve(64 + rows.size() * 512);
  out += '{';
  append_rows(out, rows);
  out += ',';
  key(out, first);
  out += first_value;
  out += ',';
  key(out, second);
  out += second_value;
  out += '}';
  return out;
}

void append_mailboxes(std::string& out, const std::vector<Mailbox>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += "{\"name\":";
    append_json_string(out, list[i].name);
    out += ",\"addr\":";
    append_json_string(out, list[i].addr);
    out += '}';
  }
  out += ']';
}

}  // namespace

void append_message_row(std::string& out, const MessageRow& r) {
  out += "{\"id\":";
  append_int(out, r.id);
  out += ",\"account_id\":";
  append_int(out, r.account_id);
  out += ",\"folder_id\":";
  append_int(out, r.folder_id);
  out += ",\"folder_name\":";
  append_json_string(out, r.folder_name);
  out += ",\"folder_role\":";
  append_json_string(out, r.folder_role);
  out += ",\"from_name\":";
  append_json_string(out, r.from_name);
  out += ",\"from_addr\":";
  append_json_string(out, r.from_addr);
  out += ",\"to_text\":";
  append_json_string(out, r.to_text);
  out += ",\"subject\":";
  append_json_string(out, r.subject);
  out += ",\"preview\":";
  append_json_string(out, r.preview);
  out += ",\"date\":";
  append_int(out, r.date);
  out += ",\"seen\":";
  append_bool(out, r.seen);
  out += ",\"flagged\":";
  append_bool(out, r.flagged);
  out += ",\"answered\":";
  append_bool(out, r.answered);
  out += ",\"draft\":";
  append_bool(out, r.draft);
  out += ",\"has_attach\":";
  append_bool(out, r.has_attach);
  out += ",\"size\":";
  append_int(out, r.size);
  out += ",\"snippet\":";
  if (r.snippet) {
    append_json_string(out, *r.snippet);
  } else {
    out += "null";
  }
  out += '}';
}

std::string list_page_answer(const ListPage& page) {
  return rows_answer(page.rows, "total", std::to_string(page.total), "unread", std::to_string(page.unread));
}

std::string search_answer(const SearchResult& result) {
  return rows_answer(result.rows, "total", std::to_string(result.total), "micros", std::to_string(result.micros));
}

std::string view_position_answer(const ViewPosition& position) {
  if (!position) return "null";
  return "[" + std::to_string(position->first) + "," + std::to_string(position->second) + "]";
}

std::string message_detail_answer(const MessageDetail& d) {
  std::string out = "{";
  key(out, "id");
  append_int(out, d.id);
  out += ',';
  key(out, "account_id");
  append_int(out, d.account_id);
  out += ',';
  key(out, "folder_id");
  append_int(out, d.folder_id);
  out += ',';
  key(out, "folder_role");
  append_json_string(out, d.folder_role);
  out += ',';
  key(out, "subject");
  append_json_string(out, d.subject);
  out += ',';
  key(out, "from");
  append_mailboxes(out, d.from);
  out += ',';
  key(out, "to");
  append_mailboxes(out, d.to);
  out += ',';
  key(out, "cc");
  append_mailboxes(out, d.cc);
  out += ',';
  key(out, "date");
  append_int(out, d.date);
  out += ',';
  key(out, "html");
  append_json_string(out, d.html);
  out += ',';
  key(out, "has_remote");
  append_bool(out, d.has_remote);
  out += ',';
  key(out, "attachments");
  out += '[';
  for (size_t i = 0; i < d.attachments.size(); ++i) {
    const AttachmentInfo& a = d.attachments[i];
    if (i) out += ',';
    out += "{\"index\":";
    append_uint(out, a.index);
    out += ",\"name\":";
    append_json_string(out, a.name);
    out += ",\"mime\":";
    append_json_string(out, a.mime);
    out += ",\"size\":";
    append_uint(out, a.size);
    out += '}';
  }
  out += "],";
  key(out, "seen");
  append_bool(out, d.seen);
  out += ',';
  key(out, "flagged");
  append_bool(out, d.flagged);
  out += ',';
  key(out, "draft");
  append_bool(out, d.draft);
  out += '}';
  return out;
}

}  // namespace qs::commands
