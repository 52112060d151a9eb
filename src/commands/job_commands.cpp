// Background jobs: import, export, backup and restore, and the job slot the page's job panel
// reads. The jobs themselves are not in this build yet, so no job can ever occupy the slot: the
// three synchronous slot commands answer as they do for an empty slot.
#include "commands/bodies.hpp"

namespace qs::commands {

std::string import_mail(Invocation& in) {
  (void)in.window();
  (void)in.state();
  (void)in.i64("folderId");
  not_available_yet();
}

std::string export_mail(Invocation& in) {
  (void)in.window();
  (void)in.state();
  (void)in.id_list("folderIds");
  (void)in.string("format");
  not_available_yet();
}

std::string backup_create(Invocation& in) {
  (void)in.window();
  (void)in.state();
  (void)in.string("password");
  not_available_yet();
}

std::string backup_pick(Invocation& in) {
  (void)in.window();
  not_available_yet();
}

std::string backup_restore(Invocation& in) {
  (void)in.state();
  (void)in.string("password");
  not_available_yet();
}

std::string job_status(Invocation&) { return "null"; }
std::string job_cancel(Invocation&) { return "null"; }
std::string job_dismiss(Invocation&) { return "null"; }

}  // namespace qs::commands
