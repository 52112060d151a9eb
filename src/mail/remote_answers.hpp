// The JSON values the remote interface answers for the reading operations: accounts, folders, list
// pages, positions, search results, message details, settings and sync states. They are JSON
// values, not texts: every object keeps its members sorted by name (nlohmann::json), unlike the
// desktop's answers, which keep their records' order. Pure; any thread; they do not fail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/detail.hpp"
#include "mail/lists.hpp"
#include "mail/search.hpp"
#include "store/accounts.hpp"
#include "store/folders.hpp"

namespace qs {

// 15 members per account, no password.
nlohmann::json accounts_to_json(const std::vector<Account>& accounts);
// 10 members; `delim` null when the folder has none.
nlohmann::json folder_to_json(const Folder& folder);
nlohmann::json folders_to_json(const std::vector<Folder>& folders);
// {rows, total, unread}
nlohmann::json message_page_to_json(const ListPage& page);
// [position, id] or null
nlohmann::json view_position_to_json(const ViewPosition& position);
// {rows, total, micros}
nlohmann::json search_result_to_json(const SearchResult& result);
// The 15 members of the detail; addresses as {addr, name}, attachments as {index, mime, name, size}.
nlohmann::json message_detail_to_json(const MessageDetail& detail);
// Key to text value.
nlohmann::json settings_to_json(const std::map<std::string, std::string>& settings);
nlohmann::json sync_status_to_json(const std::vector<nlohmann::json>& statuses);

}  // namespace qs
