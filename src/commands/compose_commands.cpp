// The composer's commands: preparing, saving, sending and discarding drafts for all accounts,
// picking and describing files for attaching, and picking a picture.
#include <filesystem>

#include "commands/bodies.hpp"
#include "commands/texts.hpp"
#include "content/file_safety.hpp"
#include "mail/compose.hpp"
#include "mail/outgoing.hpp"
#include "platform/file_dialogs.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs::commands {

namespace {

namespace fs = std::filesystem;

const Scope kAllAccounts = Scope::all_accounts();

// {path, name, size} of every path that names an existing regular file, in order; the path as
// given (not its canonical form), the name its last component. Others are left out.
nlohmann::ordered_json file_infos(const std::vector<std::string>& paths) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const std::string& text : paths) {
    fs::path path(text);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) continue;
    nlohmann::ordered_json one;
    one["path"] = text;
    one["name"] = path.filename().string();
    one["size"] = static_cast<std::uint64_t>(size);
    out.push_back(std::move(one));
  }
  return out;
}

FileDialogs& file_dialogs() {
  auto d = installed_file_dialogs();
  if (!d) not_available_yet();
  return *d;
}

}  // namespace

std::string compose_prepare(Invocation& in) {
  AppStatePtr state = in.state();
  const std::string mode = in.string("mode");
  const std::optional<std::int64_t> id = in.opt_i64("id");
  const std::optional<std::int64_t> account_id = in.opt_i64("accountId");
  std::optional<std::string> to = in.opt_string("to");
  return json::write_compact(prepared_draft_to_json(
      compose_prepare_in_scope(state->mail(), kAllAccounts, mode, id, account_id, std::move(to))));
}

std::string save_draft(Invocation& in) {
  AppStatePtr state = in.state();
  const DraftInput draft = in.draft_input("draft");
  return std::to_string(save_draft_in_scope(state->mail(), kAllAccounts, draft));
}

std::string send_message(Invocation& in) {
  AppStatePtr state = in.state();
  const DraftInput draft = in.draft_input("draft");
  send_message_in_scope(state->mail(), kAllAccounts, draft);
  return "null";
}

std::string discard_draft(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t id = in.i64("id");
  discard_draft_in_scope(state->mail(), kAllAccounts, id);
  return "null";
}

// The files the user picks become paths a draft may attach (by their canonical form); the answer
// describes them as the dialog gave them.
std::string pick_attachments(Invocation& in) {
  const std::string window = in.window();
  AppStatePtr state = in.state();
  std::vector<fs::path> picked =
      file_dialogs().pick_open_files(window, std::string(command_texts::kAttachFilesTitle), {});
  std::vector<std::string> paths;
  {
    auto allowed = state->attach_paths.lock();
    for (const fs::path& path : picked) {
      std::error_code ec;
      fs::path canonical = fs::canonical(path, ec);
      if (!ec) allowed->insert(canonical);
      paths.push_back(path.string());
    }
  }
  return json::write_compact(file_infos(paths));
}

// Files dropped on a compose window, described for the page: only those a draft may attach (picked,
// dropped or staged); the others are dropped from the answer without error.
std::string file_info(Invocation& in) {
  AppStatePtr state = in.state();
  std::vector<std::string> kept;
  for (std::string& path : in.string_list("paths"))
    if (is_attachable_path(state->mail(), path)) kept.push_back(std::move(path));
  return json::write_compact(file_infos(kept));
}

// A picture for the text, as a data: URL. The dialog's filter is a hint: the type is checked again.
std::string pick_image(Invocation& in) {
  const std::string window = in.window();
  std::optional<fs::path> path;
  try {
    path = file_dialogs().pick_open_file(
        window, std::string(command_texts::kInsertPictureTitle),
        {{std::string(command_texts::kPicturesFilter), {"png", "jpg", "jpeg", "gif", "webp", "bmp"}}});
  } catch (const AppError&) {
    return "null";  // a choice that is not a local path counts as cancelled
  }
  if (!path) return "null";
  const std::string_view type = guess_mime_type(path->string());
  if (!type.starts_with("image/")) throw AppError(std::string(command_texts::kNotAPicture));
  const std::string bytes = read_file(*path);
  return json::json_string("data:" + std::string(type) + ";base64," + base64_encode(bytes));
}

}  // namespace qs::commands
