#include "sync/session_helpers.hpp"

#include <algorithm>

#include "sync/texts.hpp"
#include "util/log.hpp"

namespace qs {

SelectedFolder select_folder(ImapSession& session, std::string_view path) {
  imap::SelectInfo info = session.client.select(path);
  return SelectedFolder{info.exists, info.uidvalidity, std::move(info.mailbox_id)};
}

FolderIdentity stored_identity(Db& db, std::int64_t account_id, std::string_view path) {
  Stmt& st = db.cached("SELECT uidvalidity, mailbox_id FROM folders WHERE account_id = ?1 AND path = ?2");
  ResetOnExit reset{st};
  st.bind(1, account_id).bind(2, path);
  if (!st.step()) return {};
  return FolderIdentity{st.get_opt_i64(0), st.get_opt_text(1)};
}

bool identity_changed(const FolderIdentity& stored, const SelectedFolder& selected) {
  if (!stored.uidvalidity) return false;
  if (*stored.uidvalidity != std::int64_t{selected.uidvalidity.value_or(0)}) return true;
  return stored.mailbox_id && selected.mailbox_id && *stored.mailbox_id != *selected.mailbox_id;
}

std::string format_uid_set(const std::vector<std::uint32_t>& uids, size_t begin, size_t end) {
  end = std::min(end, uids.size());
  std::string out;
  out.reserve((end > begin ? end - begin : 0) * 7);
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ',';
    out += std::to_string(uids[i]);
  }
  return out;
}

std::string format_uid_ranges(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(uids[i]);
    if (j > i) out.append(":").append(std::to_string(uids[j]));
    i = j + 1;
  }
  return out;
}

void emit_mail_changed(const SyncContext& ctx, std::int64_t account_id) {
  ctx.emit("mail-changed", nlohmann::json{{"account_id", account_id}});
}

void report_dropped_change(std::string_view error, std::string_view payload) {
  std::string line = sync_texts::kDroppingChange;
  line.append(error).append(" (").append(payload).append(")");
  log_line(line);
}

bool has_pending_ops(Db& db, std::int64_t account_id) {
  try {
    Stmt st = db.prepare("SELECT EXISTS(SELECT 1 FROM ops WHERE account_id = ?1)");
    st.bind(1, account_id);
    return st.step() && st.get_i64(0) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string get_folder_leaf(std::string_view name, const std::optional<std::string>& delim) {
  if (!delim || delim->empty()) return std::string(name);
  size_t at = name.rfind(*delim);
  if (at == std::string_view::npos) return std::string(name);
  return std::string(name.substr(at + delim->size()));
}

}  // namespace qs
