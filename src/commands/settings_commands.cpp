// Settings, the sync indicator and address suggestions. The sync status and the "sync now" request
// work on the sync context the start routine made; reading and writing settings and suggesting
// contacts wait for the mail layer.
#include "commands/bodies.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

std::string get_settings(Invocation& in) {
  (void)in.state();
  not_available_yet();
}

std::string set_setting(Invocation& in) {
  (void)in.state();
  (void)in.string("key");
  (void)in.string("value");
  not_available_yet();
}

// The last "sync-status" payload of every account that has reported one, in no fixed order.
std::string get_sync_status(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::json out = nlohmann::json::array();
  {
    auto statuses = state->sync_context->statuses->lock();
    for (const auto& [account, payload] : *statuses) out.push_back(payload);
  }
  return json::write_compact(out);
}

// A full pass of every running worker; archive-only accounts have none. Nothing waits for a pass.
std::string sync_now(Invocation& in) {
  AppStatePtr state = in.state();
  auto workers = state->workers().lock();
  for (auto& [account, worker] : *workers) worker.sender.send(static_cast<std::uint8_t>(SyncRequest::Full));
  return "null";
}

std::string suggest_contacts(Invocation& in) {
  (void)in.state();
  (void)in.string("q");
  not_available_yet();
}

}  // namespace qs::commands
