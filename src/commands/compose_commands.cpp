// The composer's commands. Describing files offered for attaching works; preparing, saving,
// sending and discarding drafts and the file dialogs are not in this build yet: those commands read
// their arguments, then say so.
#include <filesystem>

#include "commands/bodies.hpp"
#include "mail/outgoing.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

namespace {

namespace fs = std::filesystem;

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

}  // namespace

std::string compose_prepare(Invocation& in) {
  (void)in.state();
  (void)in.string("mode");
  (void)in.opt_i64("id");
  (void)in.opt_i64("accountId");
  (void)in.opt_string("to");
  not_available_yet();
}

std::string save_draft(Invocation& in) {
  (void)in.state();
  (void)in.draft_input("draft");
  not_available_yet();
}

std::string send_message(Invocation& in) {
  (void)in.state();
  (void)in.draft_input("draft");
  not_available_yet();
}

std::string discard_draft(Invocation& in) {
  (void)in.state();
  (void)in.i64("id");
  not_available_yet();
}

std::string pick_attachments(Invocation& in) {
  (void)in.window();
  (void)in.state();
  not_available_yet();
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

std::string pick_image(Invocation& in) {
  (void)in.window();
  not_available_yet();
}

}  // namespace qs::commands
