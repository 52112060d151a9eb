#include "sync/session_helpers.hpp"

#include <algorithm>

#include "sync/texts.hpp"
#include "util/log.hpp"

namespace qs {

SelectedFolder select_folder(ImapSession& session, std::string_view path) {
  imap::SelectInfo info = session.client.select(path);
  return SelectedFolder{info.exists, info.uidvalidity};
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
