#include "commands/dispatcher.hpp"

#include <unordered_map>

#include "commands/bodies.hpp"
#include "commands/runtime.hpp"
#include "commands/texts.hpp"
#include "util/app_error.hpp"
#include "util/json_write.hpp"

namespace qs {

namespace commands {

void not_available_yet() { throw AppError(std::string(command_texts::kNotAvailableYet)); }

}  // namespace commands

namespace {

using Body = std::string (*)(Invocation&);
using Kind = CommandKind;

struct CommandEntry {
  std::string_view name;
  Kind kind;
  Body body;
};

// The command table. Inputs and their reading order are each body's own (bodies.hpp).
constexpr CommandEntry kCommands[] = {
    {"list_messages", Kind::Asynchronous, commands::list_messages},
    {"search_messages", Kind::Asynchronous, commands::search_messages},
    {"view_position", Kind::Asynchronous, commands::view_position},
    {"get_message", Kind::Asynchronous, commands::get_message},
    {"get_folders", Kind::Asynchronous, commands::get_folders},
    {"create_folder", Kind::Asynchronous, commands::create_folder},
    {"rename_folder", Kind::Asynchronous, commands::rename_folder},
    {"delete_folder", Kind::Asynchronous, commands::delete_folder},
    {"set_flag", Kind::Asynchronous, commands::set_flag},
    {"move_messages", Kind::Asynchronous, commands::move_messages},
    {"move_to_role", Kind::Asynchronous, commands::move_to_role},
    {"get_settings", Kind::Asynchronous, commands::get_settings},
    {"set_setting", Kind::Asynchronous, commands::set_setting},
    {"get_sync_status", Kind::Asynchronous, commands::get_sync_status},
    {"sync_now", Kind::Asynchronous, commands::sync_now},
    {"suggest_contacts", Kind::Asynchronous, commands::suggest_contacts},
    {"open_attachment", Kind::Asynchronous, commands::open_attachment},
    {"save_attachment", Kind::Asynchronous, commands::save_attachment},
    {"open_external", Kind::Asynchronous, commands::open_external},
    {"close_window", Kind::Asynchronous, commands::close_window},
    {"get_accounts", Kind::Asynchronous, commands::get_accounts},
    {"save_account", Kind::Asynchronous, commands::save_account},
    {"delete_account", Kind::Asynchronous, commands::delete_account},
    {"compose_prepare", Kind::Asynchronous, commands::compose_prepare},
    {"save_draft", Kind::Asynchronous, commands::save_draft},
    {"send_message", Kind::Asynchronous, commands::send_message},
    {"discard_draft", Kind::Asynchronous, commands::discard_draft},
    {"pick_attachments", Kind::Asynchronous, commands::pick_attachments},
    {"file_info", Kind::Asynchronous, commands::file_info},
    {"pick_image", Kind::Asynchronous, commands::pick_image},
    {"stash_put", Kind::Asynchronous, commands::stash_put},
    {"stash_take", Kind::Asynchronous, commands::stash_take},
    {"open_message_window", Kind::Asynchronous, commands::open_message_window},
    {"open_compose", Kind::Asynchronous, commands::open_compose},
    {"import_mail", Kind::Asynchronous, commands::import_mail},
    {"export_mail", Kind::Asynchronous, commands::export_mail},
    {"backup_create", Kind::Asynchronous, commands::backup_create},
    {"backup_pick", Kind::Asynchronous, commands::backup_pick},
    {"backup_restore", Kind::Asynchronous, commands::backup_restore},
    {"job_status", Kind::Synchronous, commands::job_status},
    {"job_cancel", Kind::Synchronous, commands::job_cancel},
    {"job_dismiss", Kind::Synchronous, commands::job_dismiss},
    {"unlock_state", Kind::Synchronous, commands::unlock_state},
    {"unlock_store", Kind::Asynchronous, commands::unlock_store},
    {"start_again", Kind::Asynchronous, commands::start_again},
    {"recovery_status", Kind::Synchronous, commands::recovery_status},
    {"recovery_saved", Kind::Synchronous, commands::recovery_saved},
    {"recovery_save_file", Kind::Asynchronous, commands::recovery_save_file},
    {"recovery_new", Kind::Asynchronous, commands::recovery_new},
    {"recovery_show", Kind::Asynchronous, commands::recovery_show},
    {"remote_status", Kind::Asynchronous, commands::remote_status},
    {"remote_configure", Kind::Asynchronous, commands::remote_configure},
    {"remote_disconnect", Kind::Asynchronous, commands::remote_disconnect},
    {"remote_new_certificate", Kind::Asynchronous, commands::remote_new_certificate},
    {"quit_app", Kind::Synchronous, commands::quit_app},
};

const CommandEntry* find_command(std::string_view name) {
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, const CommandEntry*>();
    for (const CommandEntry& e : kCommands) m->emplace(e.name, &e);
    return m;
  }();
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

// Runs a body and answers its call once, whatever it throws.
void run_and_answer(Body body, Invocation& in, const Responder& respond) {
  bool ok = false;
  std::string text;
  try {
    text = body(in);
    ok = true;
  } catch (const std::exception& e) {
    text = json::json_string(error_text(e));
  } catch (...) {
    text = json::json_string("unexpected failure");
  }
  respond(ok, std::move(text));
}

}  // namespace

bool dispatch_command(Shell& shell, CommandCall call, Responder respond) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->kind == Kind::Synchronous) {
    Invocation in(shell, std::move(call));
    run_and_answer(entry->body, in, respond);
    return true;
  }
  Runtime::get().spawn([&shell, body = entry->body, call = std::move(call), respond = std::move(respond)]() mutable {
    Invocation in(shell, std::move(call));
    run_and_answer(body, in, respond);
  });
  return true;
}

void invoke_handler(Shell& shell, CommandCall call, Responder respond) {
  std::string name = call.name;
  // The call is moved only when the dispatcher takes it; an unknown name keeps its responder here.
  if (!find_command(name)) {
    respond(false, json::json_string(command_texts::not_found(name)));
    return;
  }
  dispatch_command(shell, std::move(call), std::move(respond));
}

std::optional<CommandKind> command_kind(std::string_view name) {
  const CommandEntry* e = find_command(name);
  if (!e) return std::nullopt;
  return e->kind;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const CommandEntry& e : kCommands) out.push_back(e.name);
  return out;
}

}  // namespace qs
