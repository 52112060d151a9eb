#include "remote/rpc.hpp"

#include "mail/accounts.hpp"
#include "mail/compose.hpp"
#include "mail/contacts.hpp"
#include "mail/detail.hpp"
#include "mail/folder_changes.hpp"
#include "mail/lists.hpp"
#include "mail/message_changes.hpp"
#include "mail/remote_answers.hpp"
#include "mail/request_records.hpp"
#include "mail/role_moves.hpp"
#include "mail/search.hpp"
#include "mail/settings.hpp"
#include "mail/sync_entry.hpp"
#include "remote/runtime.hpp"
#include "remote/texts.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json contacts_to_json(const std::vector<ContactRow>& rows) {
  Json out = Json::array();
  for (const ContactRow& c : rows) out.push_back({{"name", c.name}, {"addr", c.addr}});
  return out;
}

// Reads the body as the command's record; a refusal becomes "Unexpected request: {}".
template <class Reader>
auto read_args(Reader reader, const json::Value& body) {
  try {
    return reader(body);
  } catch (const JsonError& e) {
    throw AppError(std::string(remote_texts::kUnexpectedRequest) + ": " + e.what());
  }
}

Json run_command(const RemoteHost& host, const Scope& scope, const std::set<fs::path>& uploads, std::string_view cmd,
                 const json::Value& body, std::vector<fs::path>& new_uploads) {
  const MailContext& mail = host.mail;
  Guarded<Db>& db = mail.main_db;
  if (cmd == "get_accounts") return accounts_to_json(get_accounts_in_scope(db, scope));
  if (cmd == "get_folders") return folders_to_json(get_folders_in_scope(db, scope));
  if (cmd == "create_folder") {
    auto a = read_args(read_create_folder_args, body);
    return folder_to_json(create_folder_in_scope(mail, scope, a.account_id, a.name, a.parent_id, a.local));
  }
  if (cmd == "rename_folder") {
    auto a = read_args(read_rename_folder_args, body);
    rename_folder_in_scope(mail, scope, a.folder_id, a.name);
    return nullptr;
  }
  if (cmd == "delete_folder") {
    auto a = read_args(read_folder_id_args, body);
    delete_folder_in_scope(mail, scope, a.folder_id);
    return nullptr;
  }
  if (cmd == "list_messages") {
    auto a = read_args(read_list_messages_args, body);
    return message_page_to_json(list_messages_in_scope(db, scope, a.view, a.offset, a.limit));
  }
  if (cmd == "view_position") {
    auto a = read_args(read_view_position_args, body);
    return view_position_to_json(view_position_in_scope(db, scope, a.view, a.id, a.field, a.prefix));
  }
  if (cmd == "search_messages") {
    auto a = read_args(read_search_args, body);
    return search_result_to_json(search_messages_in_scope(db, scope, a.query, a.limit, mail.search_count));
  }
  if (cmd == "get_message") {
    auto a = read_args(read_id_args, body);
    return message_detail_to_json(get_message_in_scope(db, mail.data_dir, scope, a.id));
  }
  if (cmd == "set_flag") {
    auto a = read_args(read_set_flag_args, body);
    set_flag_in_scope(mail, scope, a.ids, a.flag, a.value);
    return nullptr;
  }
  if (cmd == "move_messages") {
    auto a = read_args(read_move_messages_args, body);
    move_messages_in_scope(mail, scope, a.ids, a.folder_id);
    return nullptr;
  }
  if (cmd == "move_to_role") {
    auto a = read_args(read_move_to_role_args, body);
    move_to_role_in_scope(mail, scope, a.ids, a.role);
    return nullptr;
  }
  if (cmd == "compose_prepare") {
    auto a = read_args(read_compose_prepare_args, body);
    PreparedDraft draft = compose_prepare_in_scope(mail, scope, a.mode, a.id, a.account_id, a.to);
    new_uploads = canonical_paths(draft.attachments);
    return Json(prepared_draft_to_json(draft));
  }
  if (cmd == "save_draft") {
    auto a = read_args(read_draft_args, body);
    check_draft_uploads(a.draft.attachments, uploads);
    return save_draft_in_scope(mail, scope, a.draft);
  }
  if (cmd == "send_message") {
    auto a = read_args(read_draft_args, body);
    check_draft_uploads(a.draft.attachments, uploads);
    send_message_in_scope(mail, scope, a.draft);
    return nullptr;
  }
  if (cmd == "discard_draft") {
    auto a = read_args(read_id_args, body);
    discard_draft_in_scope(mail, scope, a.id);
    return nullptr;
  }
  if (cmd == "suggest_contacts") {
    auto a = read_args(read_query_args, body);
    return contacts_to_json(suggest_contacts_in_scope(db, scope, a.q));
  }
  if (cmd == "sync_now") {
    if (mail.sync_context) sync_now_in_scope(mail.sync_context->workers, scope);
    return nullptr;
  }
  if (cmd == "get_sync_status") {
    if (!mail.sync_context) return Json::array();
    return sync_status_to_json(get_sync_status_in_scope(mail.sync_context->statuses, scope));
  }
  if (cmd == "get_settings") return settings_to_json(get_settings_in_scope(db, mail.data_dir, scope));
  if (cmd == "set_setting") {
    auto a = read_args(read_set_setting, body);
    IndexerWake none;
    set_setting_in_scope(db, mail.sync_context ? mail.sync_context->indexer_wake : none, scope, a.key, a.value);
    return nullptr;
  }
  throw AppError(std::string(remote_texts::kUnknownRequest));
}

struct RpcJob {
  RemoteHostPtr host;
  std::string command;
  Scope scope;
  std::set<fs::path> uploads;
  json::Value body;
  RpcResult operator()() const { return rpc_dispatch(*host, scope, uploads, command, body); }
};

}  // namespace

bool is_rpc_command(std::string_view name) {
  for (std::string_view c : kRpcCommands) {
    if (c.size() == name.size() && c == name) return true;
  }
  return false;
}

RpcResult rpc_dispatch(const RemoteHost& host, const Scope& scope, const std::set<fs::path>& uploads,
                       std::string_view command, const json::Value& body) {
  RpcResult out;
  try {
    out.value = run_command(host, scope, uploads, command, body, out.new_uploads);
    out.ok = true;
  } catch (const AppError& e) {
    out.error = e.text();
    out.new_uploads.clear();
  }
  return out;
}

void return_uploads(Guarded<SessionMap>& sessions, const std::string& token, std::vector<fs::path> paths) {
  touch_session(sessions, token, [&](RemoteSession& s) { s.uploads.insert(paths.begin(), paths.end()); });
}

boost::asio::awaitable<http::Reply> handle_rpc(RemoteHostPtr host, http::Request& req) {
  const std::string& cmd = req.params.at(0);
  if (!is_valid_utf8(cmd)) co_return http::plain_reply(400, "Invalid URL: Invalid UTF-8 in `cmd`");
  // Only a declared length over the limit is refused before the command and the token: the
  // body itself is read for a live session only.
  if (req.head.framing == http::BodyFraming::Length && req.head.content_length > kRpcBodyLimit)
    co_return http::too_large_reply();
  if (!is_rpc_command(cmd)) co_return http::error_reply(404, remote_texts::kUnknownRequest);
  std::optional<std::string> token = http::bearer_token(req.head);
  if (!token) co_return http::signed_out_reply();
  std::vector<std::int64_t> accounts;
  std::set<fs::path> uploads;
  if (!touch_session(host->remote.remote_sessions, *token, [&](RemoteSession& s) {
        accounts = s.accounts;
        uploads = s.uploads;
      })) {
    co_return http::signed_out_reply();
  }
  req.mark_signed_in();
  http::BodyRead body = co_await req.body.read(kRpcBodyLimit);
  if (!body.bytes) co_return std::move(body.rejection);
  json::Value value = json::Value::object({});
  if (!body.bytes->empty()) {
    try {
      value = json::parse_value(*body.bytes);
    } catch (const JsonError&) {
      co_return http::error_reply(400, remote_texts::kUnexpectedRequest);
    }
  }
  RpcJob job{host, cmd, Scope::only(std::move(accounts)), std::move(uploads), std::move(value)};
  body.bytes.reset();
  RpcResult result;
  try {
    result = co_await run_blocking(std::move(job));
  } catch (...) {
    co_return http::failed_job_reply();
  }
  if (!result.ok) co_return http::error_reply(400, result.error);
  if (!result.new_uploads.empty()) return_uploads(host->remote.remote_sessions, *token, std::move(result.new_uploads));
  co_return http::json_reply(result.value);
}

}  // namespace qs
