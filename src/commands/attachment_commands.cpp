// Attachments and links leaving the web view. Opened attachments are staged as plain copies under
// "staging/open/{id}-{index}" and handed to the desktop's opener unless they are programs or
// scripts (by extension or by content); saved ones go where the user chooses; only web links reach
// the browser. Every file written for the user carries the downloaded mark and no exec bit.
#include <filesystem>

#include "commands/bodies.hpp"
#include "commands/texts.hpp"
#include "commands/web_link.hpp"
#include "content/file_safety.hpp"
#include "mail/detail.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/opener.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs::commands {

namespace {

namespace fs = std::filesystem;

LoadedAttachment load(AppState& state, std::int64_t id, std::uint64_t index) {
  return load_attachment(state.main_db, state.data_dir, Scope::all_accounts(), id, index);
}

}  // namespace

std::string open_attachment(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t id = in.i64("id");
  const std::uint64_t index = in.usize("index");
  LoadedAttachment attachment = load(*state, id, index);
  const std::string name = sanitize_file_name(attachment.name);
  // The safe name already has no white space, dots or spaces at either end to trim.
  if (has_dangerous_extension(name)) throw AppError(command_texts::program_refused(name));

  const fs::path folder = state->data_dir / "staging" / "open" / (std::to_string(id) + "-" + std::to_string(index));
  create_private_dirs(folder);
  const fs::path staged = folder / name;
  write_file_atomic(staged, attachment.content, false);
  write_zone_identifier(staged);
  // A program or desktop entry under a harmless name stays staged but is never started.
  if (is_program_file(staged)) throw AppError(command_texts::program_refused(name));
  installed_opener()->open_file(staged);
  return "null";
}

std::string save_attachment(Invocation& in) {
  const std::string window = in.window();
  AppStatePtr state = in.state();
  const std::int64_t id = in.i64("id");
  const std::uint64_t index = in.usize("index");
  LoadedAttachment attachment = load(*state, id, index);
  auto dialogs = installed_file_dialogs();
  if (!dialogs) not_available_yet();
  std::optional<fs::path> target;
  try {
    target = dialogs->pick_save_path(window, std::string(command_texts::kSaveAttachmentTitle),
                                     sanitize_file_name(attachment.name), {});
  } catch (const AppError&) {
    return "false";  // a choice that is not a local path counts as cancelled
  }
  if (!target) return "false";
  write_file_beside(*target, attachment.content);
  write_zone_identifier(*target);
  return "true";
}

std::string open_external(Invocation& in) {
  std::string url = in.string("url");
  if (!is_web_link(url)) throw AppError(std::string(command_texts::kOnlyWebLinks));
  installed_opener()->open_link(url);
  return "null";
}

}  // namespace qs::commands
