// Background jobs: import, export, backup and restore, and the job slot the page's job panel
// reads. Each command reads its inputs and shows its file dialog first, then claims the slot, so a
// refusal because a job runs comes after the dialog.
#include <openssl/crypto.h>

#include "commands/bodies.hpp"
#include "jobs/backup.hpp"
#include "jobs/export.hpp"
#include "jobs/import.hpp"
#include "jobs/restore.hpp"
#include "jobs/texts.hpp"
#include "platform/file_dialogs.hpp"
#include "shell/shell.hpp"
#include "util/app_error.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs::commands {

namespace {

// "job-progress" goes to the windows only, never onto the remote event stream.
JobEventSink job_event_sink(Shell& shell) {
  return [&shell](const JobStatus& status) { shell.emit_to_windows("job-progress", write_job_status_json(status)); };
}

FileDialogs& dialogs() {
  auto d = installed_file_dialogs();
  if (!d) not_available_yet();
  return *d;
}

std::filesystem::path db_path(const AppState& state) { return state.sync_context->db_path; }

}  // namespace

std::string import_mail(Invocation& in) {
  const std::string window = in.window();
  AppStatePtr state = in.state();
  const std::int64_t folder_id = in.i64("folderId");
  std::vector<std::filesystem::path> files = dialogs().pick_open_files(
      window, std::string(job_texts::kImportTitle),
      {{std::string(job_texts::kImportFilter), {"mbox", "mbx", "eml"}}, {std::string(job_texts::kAllFiles), {"*"}}});
  if (files.empty()) return "false";
  start_import_job(ImportJob{db_path(*state), state->data_dir, std::move(files), folder_id},
                   state->sync_context->events, job_event_sink(in.shell()));
  return "true";
}

std::string export_mail(Invocation& in) {
  const std::string window = in.window();
  AppStatePtr state = in.state();
  std::vector<std::int64_t> folder_ids = in.id_list("folderIds");
  const bool eml = in.string("format") == "eml";
  if (folder_ids.empty()) throw AppError(std::string(job_texts::kChooseExportFolder));
  std::optional<std::filesystem::path> dest = dialogs().pick_folder(window, std::string(job_texts::kExportTitle));
  if (!dest) return "false";
  start_export_job(ExportJob{db_path(*state), state->data_dir, std::move(folder_ids), *dest, eml},
                   job_event_sink(in.shell()));
  return "true";
}

std::string backup_create(Invocation& in) {
  const std::string window = in.window();
  AppStatePtr state = in.state();
  std::string password = in.string("password");
  check_backup_password(password);
  const std::vector<FileFilter> filters{
      {std::string(job_texts::kBackupFilter), {std::string(job_texts::kBackupExtension)}}};
  std::optional<std::filesystem::path> target =
      dialogs().pick_save_path(window, std::string(job_texts::kBackupSaveTitle), default_backup_file_name(), filters);
  // A name typed without the extension gets it. Should that name a file already there, the dialog
  // shows again with it, so that the dialog asks before the file is replaced.
  while (target) {
    const std::filesystem::path completed = with_backup_extension(*target);
    std::error_code ec;
    if (completed == *target || !std::filesystem::exists(completed, ec)) {
      target = completed;
      break;
    }
    target = dialogs().pick_save_path(window, std::string(job_texts::kBackupSaveTitle), completed.string(), filters);
  }
  if (!target) {
    OPENSSL_cleanse(password.data(), password.size());
    return "false";
  }
  start_backup_job(BackupJob{db_path(*state), state->data_dir, *target, std::move(password)},
                   job_event_sink(in.shell()));
  return "true";
}

std::string backup_pick(Invocation& in) {
  const std::string window = in.window();
  std::optional<std::filesystem::path> path =
      dialogs().pick_open_file(window, std::string(job_texts::kBackupPickTitle),
                               {{std::string(job_texts::kBackupFilter), {std::string(job_texts::kBackupExtension)}},
                                {std::string(job_texts::kAllFiles), {"*"}}});
  if (!path) return "null";
  const std::string name = to_valid_utf8(path->filename().string());
  set_picked_backup_path(*path);
  return name.empty() ? "null" : json::json_string(name);
}

std::string backup_restore(Invocation& in) {
  AppStatePtr state = in.state();
  std::string password = in.string("password");
  std::optional<std::filesystem::path> path = picked_backup_path();
  if (!path) throw AppError(std::string(job_texts::kChooseBackupFirst));
  start_restore_job(RestoreJob{db_path(*state), state->data_dir, *path, std::move(password), state->sync_context},
                    state->sync_context->events, job_event_sink(in.shell()));
  return "null";
}

std::string job_status(Invocation&) {
  std::optional<JobStatus> status = job_status_snapshot();
  return status ? write_job_status_json(*status) : "null";
}

std::string job_cancel(Invocation&) {
  request_job_cancel();
  return "null";
}

std::string job_dismiss(Invocation&) {
  dismiss_job();
  return "null";
}

}  // namespace qs::commands
