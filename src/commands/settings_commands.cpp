// Settings, the sync indicator and address suggestions: each command reads its arguments, runs its
// mail operation for all accounts and writes the answer.
#include "commands/bodies.hpp"
#include "mail/contacts.hpp"
#include "mail/settings.hpp"
#include "mail/sync_entry.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

namespace {

const Scope kAllAccounts = Scope::all_accounts();

}  // namespace

std::string get_settings(Invocation& in) {
  AppStatePtr state = in.state();
  std::string out = "{";
  for (const auto& [key, value] : get_settings_in_scope(state->main_db, state->data_dir, kAllAccounts)) {
    if (out.size() > 1) out += ',';
    json::append_json_string(out, key);
    out += ':';
    json::append_json_string(out, value);
  }
  out += '}';
  return out;
}

std::string set_setting(Invocation& in) {
  AppStatePtr state = in.state();
  const std::string key = in.string("key");
  const std::string value = in.string("value");
  set_setting_in_scope(state->main_db, state->sync_context->indexer_wake, kAllAccounts, key, value);
  return "null";
}

// The last "sync-status" payload of every account that has reported one.
std::string get_sync_status(Invocation& in) {
  AppStatePtr state = in.state();
  std::string out = "[";
  for (const nlohmann::json& status : get_sync_status_in_scope(state->sync_context->statuses, kAllAccounts)) {
    if (out.size() > 1) out += ',';
    out += json::write_compact(status);
  }
  out += ']';
  return out;
}

// Nothing waits for a pass.
std::string sync_now(Invocation& in) {
  AppStatePtr state = in.state();
  sync_now_in_scope(state->workers(), kAllAccounts);
  return "null";
}

std::string suggest_contacts(Invocation& in) {
  AppStatePtr state = in.state();
  const std::string q = in.string("q");
  std::string out = "[";
  for (const ContactRow& c : suggest_contacts_in_scope(state->main_db, kAllAccounts, q)) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    json::append_json_string(out, c.name);
    out += ",\"addr\":";
    json::append_json_string(out, c.addr);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace qs::commands
