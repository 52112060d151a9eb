#include "mail/remote_answers.hpp"

namespace qs {

namespace {

// The record's members as its desktop form writes them, held sorted by name.
template <class Record>
nlohmann::json sorted(const Record& record) {
  nlohmann::ordered_json in_order;
  to_json(in_order, record);
  return nlohmann::json(in_order);
}

nlohmann::json rows_to_json(const std::vector<MessageRow>& rows) {
  nlohmann::json arr = nlohmann::json::array();
  for (const MessageRow& r : rows) arr.push_back(sorted(r));
  return arr;
}

nlohmann::json address_to_json(const std::vector<Mailbox>& list) {
  nlohmann::json arr = nlohmann::json::array();
  for (const Mailbox& m : list) arr.push_back({{"name", m.name}, {"addr", m.addr}});
  return arr;
}

nlohmann::json attachment_info_to_json(const std::vector<AttachmentInfo>& list) {
  nlohmann::json arr = nlohmann::json::array();
  for (const AttachmentInfo& a : list)
    arr.push_back({{"index", a.index}, {"name", a.name}, {"mime", a.mime}, {"size", a.size}});
  return arr;
}

}  // namespace

nlohmann::json accounts_to_json(const std::vector<Account>& accounts) {
  nlohmann::json arr = nlohmann::json::array();
  for (const Account& a : accounts) arr.push_back(sorted(a));
  return arr;
}

nlohmann::json folder_to_json(const Folder& f) { return sorted(f); }

nlohmann::json folders_to_json(const std::vector<Folder>& folders) {
  nlohmann::json arr = nlohmann::json::array();
  for (const Folder& f : folders) arr.push_back(folder_to_json(f));
  return arr;
}

nlohmann::json message_page_to_json(const ListPage& page) {
  return {{"rows", rows_to_json(page.rows)}, {"total", page.total}, {"unread", page.unread}};
}

nlohmann::json view_position_to_json(const ViewPosition& position) {
  if (!position) return nullptr;
  return nlohmann::json::array({position->first, position->second});
}

nlohmann::json search_result_to_json(const SearchResult& result) {
  return {{"rows", rows_to_json(result.rows)}, {"total", result.total}, {"micros", result.micros}};
}

nlohmann::json message_detail_to_json(const MessageDetail& d) {
  return {{"id", d.id},
          {"account_id", d.account_id},
          {"folder_id", d.folder_id},
          {"folder_role", d.folder_role},
          {"subject", d.subject},
          {"from", address_to_json(d.from)},
          {"to", address_to_json(d.to)},
          {"cc", address_to_json(d.cc)},
          {"date", d.date},
          {"html", d.html},
          {"has_remote", d.has_remote},
          {"attachments", attachment_info_to_json(d.attachments)},
          {"seen", d.seen},
          {"flagged", d.flagged},
          {"draft", d.draft}};
}

nlohmann::json settings_to_json(const std::map<std::string, std::string>& settings) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [key, value] : settings) obj[key] = value;
  return obj;
}

nlohmann::json sync_status_to_json(const std::vector<nlohmann::json>& statuses) {
  nlohmann::json arr = nlohmann::json::array();
  for (const nlohmann::json& s : statuses) arr.push_back(s);
  return arr;
}

}  // namespace qs
