// Listing, searching and reading messages: each command reads its arguments, runs its mail
// operation for all accounts and writes the answer's exact layout.
#include "commands/bodies.hpp"
#include "commands/mail_answers.hpp"

namespace qs::commands {

namespace {

const Scope kAllAccounts = Scope::all_accounts();

}  // namespace

std::string list_messages(Invocation& in) {
  AppStatePtr state = in.state();
  const View view = in.view("view");
  const std::int64_t offset = in.i64("offset");
  const std::int64_t limit = in.i64("limit");
  return list_page_answer(list_messages_in_scope(state->main_db, kAllAccounts, view, offset, limit));
}

std::string search_messages(Invocation& in) {
  AppStatePtr state = in.state();
  const std::string query = in.string("query");
  const std::int64_t limit = in.i64("limit");
  return search_answer(search_messages_in_scope(state->main_db, kAllAccounts, query, limit, state->search_count.get()));
}

std::string view_position(Invocation& in) {
  AppStatePtr state = in.state();
  const View view = in.view("view");
  const std::optional<std::int64_t> id = in.opt_i64("id");
  const std::optional<std::string> field = in.opt_string("field");
  const std::optional<std::string> prefix = in.opt_string("prefix");
  return view_position_answer(view_position_in_scope(state->main_db, kAllAccounts, view, id, field, prefix));
}

std::string get_message(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t id = in.i64("id");
  return message_detail_answer(get_message_in_scope(state->main_db, state->data_dir, kAllAccounts, id));
}

}  // namespace qs::commands
