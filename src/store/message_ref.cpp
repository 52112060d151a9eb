#include "store/message_ref.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "store/column_read.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr std::string_view kRefSelect =
    "SELECT m.id, m.account_id, m.folder_id, f.path, f.role, m.uid, m.message_id, m.seen, m.flagged, m.draft, "
    "f.local,\n"
    "       m.server_size, m.read_failure\n"
    "  FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id ";

MessageRef read_ref_row(const Stmt& st) {
  MessageRef ref;
  ref.id = read_i64_column(st, 0);
  ref.account_id = read_i64_column(st, 1);
  ref.folder_id = read_i64_column(st, 2);
  ref.path = read_text_column(st, 3);
  ref.role = read_text_column(st, 4);
  if (!st.is_null(5)) {
    std::int64_t uid = read_i64_column(st, 5);
    if (uid < 0 || uid > 0xFFFFFFFFLL) throw AppError(store_texts::integer_out_of_range(uid, 5));
    ref.uid = static_cast<std::uint32_t>(uid);
  }
  ref.message_id = read_opt_text_column(st, 6);
  ref.seen = read_bool_column(st, 7);
  ref.flagged = read_bool_column(st, 8);
  ref.draft = read_bool_column(st, 9);
  ref.local = read_bool_column(st, 10);
  if (!st.is_null(11)) {
    std::int64_t size = read_i64_column(st, 11);
    if (size < 0 || size > 0xFFFFFFFFLL) throw AppError(store_texts::integer_out_of_range(size, 11));
    ref.server_size = static_cast<std::uint32_t>(size);
  }
  const std::int64_t failure = read_i64_column(st, 12);
  ref.read_failure = failure == 1 ? ReadFailure::Html : failure == 2 ? ReadFailure::Message : ReadFailure::None;
  return ref;
}

}  // namespace

std::optional<MessageRef> load_message_ref(Db& db, std::int64_t id) {
  static const std::string text = std::string(kRefSelect) + "= ?1";
  Stmt& st = db.cached(text);
  ResetOnExit guard{st};
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_ref_row(st);
}

std::vector<MessageRef> load_message_refs(Db& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> unique;
  unique.reserve(ids.size());
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids)
    if (seen.insert(id).second) unique.push_back(id);

  std::unordered_map<std::int64_t, MessageRef> found;
  found.reserve(unique.size());
  for (size_t begin = 0; begin < unique.size(); begin += kRefChunk) {
    const size_t end = std::min(unique.size(), begin + kRefChunk);
    Stmt st = db.prepare(std::string(kRefSelect) + "IN (" + sql_id_list(unique, begin, end) + ")");
    while (st.step()) {
      MessageRef ref = read_ref_row(st);
      found.emplace(ref.id, std::move(ref));
    }
  }
  std::vector<MessageRef> out;
  out.reserve(found.size());
  for (std::int64_t id : unique) {
    auto it = found.find(id);
    if (it != found.end()) out.push_back(std::move(it->second));
  }
  return out;
}

void check_messages_in_scope(const Scope& scope, Db& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty() || scope.is_all()) return;
  const std::string cond = scope_filter(scope, "account_id");
  for (size_t begin = 0; begin < ids.size(); begin += kScopeCheckChunk) {
    const size_t end = std::min(ids.size(), begin + kScopeCheckChunk);
    Stmt st = db.prepare("SELECT EXISTS(SELECT 1 FROM messages WHERE id IN (" + sql_id_list(ids, begin, end) +
                         ") AND NOT (" + cond + "))");
    if (st.step() && st.get_i64(0) != 0) throw AppError(std::string(store_texts::kNotAvailable));
  }
}

}  // namespace qs
