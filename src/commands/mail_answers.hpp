// The answers of the message-list, search, position and reading commands, written member by member
// into one buffer in their records' order (the page reads these exact layouts). Pure; any thread.
#pragma once

#include <string>

#include "mail/detail.hpp"
#include "mail/lists.hpp"
#include "mail/search.hpp"
#include "store/message_row.hpp"

namespace qs::commands {

// The 18-member row object shared by list pages and search answers.
void append_message_row(std::string& out, const MessageRow& row);

// {"rows":[...],"total":n,"unread":n}
std::string list_page_answer(const ListPage& page);
// {"rows":[...],"total":n,"micros":n}
std::string search_answer(const SearchResult& result);
// [position,id] or null
std::string view_position_answer(const ViewPosition& position);
// The 15-member detail object.
std::string message_detail_answer(const MessageDetail& detail);

}  // namespace qs::commands
