// The command bodies, one function per command, grouped by the file that holds them. Each reads
// its inputs from the Invocation in the order of the command table, runs its operation and returns
// the answer as compact JSON text; any failure is thrown (CommandRejection for reading, AppError
// for the operation's sentence). Only the dispatcher calls them.
#pragma once

#include <string>

#include "commands/invocation.hpp"

namespace qs::commands {

// A command whose operation this build does not have yet.
[[noreturn]] void not_available_yet();

// message_commands.cpp
std::string list_messages(Invocation& in);
std::string search_messages(Invocation& in);
std::string view_position(Invocation& in);
std::string get_message(Invocation& in);

// folder_commands.cpp: folders and moving messages between them
std::string get_folders(Invocation& in);
std::string create_folder(Invocation& in);
std::string rename_folder(Invocation& in);
std::string delete_folder(Invocation& in);
std::string set_flag(Invocation& in);
std::string move_messages(Invocation& in);
std::string move_to_role(Invocation& in);

// settings_commands.cpp
std::string get_settings(Invocation& in);
std::string set_setting(Invocation& in);
std::string get_sync_status(Invocation& in);
std::string sync_now(Invocation& in);
std::string suggest_contacts(Invocation& in);

// attachment_commands.cpp: attachments and links leaving the web view
std::string open_attachment(Invocation& in);
std::string save_attachment(Invocation& in);
std::string open_external(Invocation& in);

// account_commands.cpp
std::string get_accounts(Invocation& in);
std::string save_account(Invocation& in);
std::string delete_account(Invocation& in);

// compose_commands.cpp
std::string compose_prepare(Invocation& in);
std::string save_draft(Invocation& in);
std::string send_message(Invocation& in);
std::string discard_draft(Invocation& in);
std::string pick_attachments(Invocation& in);
std::string file_info(Invocation& in);
std::string pick_image(Invocation& in);

// stash_commands.cpp
std::string stash_put(Invocation& in);
std::string stash_take(Invocation& in);

// window_commands.cpp
std::string open_message_window(Invocation& in);
std::string open_compose(Invocation& in);
std::string close_window(Invocation& in);

// job_commands.cpp: background jobs (import, export, backup, restore)
std::string import_mail(Invocation& in);
std::string export_mail(Invocation& in);
std::string backup_create(Invocation& in);
std::string backup_pick(Invocation& in);
std::string backup_restore(Invocation& in);
std::string job_status(Invocation& in);
std::string job_cancel(Invocation& in);
std::string job_dismiss(Invocation& in);

// unlock_commands.cpp: the unlock window and the end of the program
std::string unlock_state(Invocation& in);
std::string unlock_store(Invocation& in);
std::string start_again(Invocation& in);
std::string quit_app(Invocation& in);

// key_commands.cpp: the recovery key
std::string recovery_status(Invocation& in);
std::string recovery_saved(Invocation& in);
std::string recovery_save_file(Invocation& in);
std::string recovery_new(Invocation& in);
std::string recovery_show(Invocation& in);

// remote_commands.cpp: the remote access server
std::string remote_status(Invocation& in);
std::string remote_configure(Invocation& in);
std::string remote_disconnect(Invocation& in);
std::string remote_new_certificate(Invocation& in);

}  // namespace qs::commands
