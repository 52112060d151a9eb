// The request interface POST "/v1/rpc/{cmd}": 21 of the desktop's mail commands, each run with the
// session's accounts as its scope. The handler reads the body (40 MiB at most), checks the
// allow-list, the token and the session, parses the body and runs the dispatcher as a job on the
// blocking pool. rpc_dispatch is synchronous and may block on the database, files and mail
// servers; it throws only what no command should meet (the handler answers that with 500).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"
#include "remote/sessions.hpp"
#include "store/scope.hpp"
#include "util/json_read.hpp"

namespace qs {

inline constexpr std::array<std::string_view, 21> kRpcCommands = {
    "get_accounts",    "get_folders",     "create_folder", "rename_folder", "delete_folder",    "list_messages",
    "view_position",   "search_messages", "get_message",   "set_flag",      "move_messages",    "move_to_role",
    "compose_prepare", "save_draft",      "send_message",  "discard_draft", "suggest_contacts", "sync_now",
    "get_sync_status", "get_settings",    "set_setting"};

bool is_rpc_command(std::string_view name);

// The answer value, or the sentence to answer with 400.
struct RpcResult {
  bool ok = false;
  nlohmann::json value;
  std::string error;
  std::vector<std::filesystem::path> new_uploads;  // files handed to the session (compose_prepare)
};

RpcResult rpc_dispatch(const RemoteHost& host, const Scope& scope, const std::set<std::filesystem::path>& uploads,
                       std::string_view command, const json::Value& body);

// Adds `paths` to the uploads of the live session `token` names; a lapsed one is removed.
void return_uploads(Guarded<SessionMap>& sessions, const std::string& token, std::vector<std::filesystem::path> paths);

boost::asio::awaitable<http::Reply> handle_rpc(RemoteHostPtr host, http::Request& req);

}  // namespace qs
