#include "sync/waiting_copies.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "content/mime.hpp"
#include "net/imap/error.hpp"
#include "sync/ops.hpp"
#include "sync/replay.hpp"
#include "sync/same_message.hpp"
#include "sync/session_helpers.hpp"
#include "sync/texts.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

struct WaitingRow {
  std::int64_t id = 0;
  std::optional<std::string> message_id;
  std::optional<std::uint32_t> server_size;
  StoredFlags flags;
  bool matched = false;
};

std::vector<WaitingRow> waiting_rows(Db& db, std::int64_t folder_id) {
  std::vector<WaitingRow> out;
  Stmt& st = db.cached(
      "SELECT id, message_id, server_size, seen, flagged, answered, draft FROM messages\n"
      "WHERE folder_id = ?1 AND uid IS NULL ORDER BY id");
  ResetOnExit reset{st};
  st.bind(1, folder_id);
  while (st.step()) {
    WaitingRow& r = out.emplace_back();
    r.id = st.get_i64(0);
    r.message_id = st.get_opt_text(1);
    if (r.message_id && r.message_id->empty()) r.message_id.reset();
    if (std::optional<std::int64_t> size = st.get_opt_i64(2); size && *size >= 0 && *size <= UINT32_MAX)
      r.server_size = static_cast<std::uint32_t>(*size);
    r.flags = StoredFlags{st.get_i64(3) != 0, st.get_i64(4) != 0, st.get_i64(5) != 0, st.get_i64(6) != 0};
  }
  return out;
}

// Whether a queued change will still put copies in `path`: a move there or an upload there.
bool copies_queued_for(Db& db, std::int64_t account_id, const std::string& path) {
  Stmt& st = db.cached("SELECT payload FROM ops WHERE account_id = ?1");
  ResetOnExit reset{st};
  st.bind(1, account_id);
  while (st.step()) {
    try {
      const Op op = read_op(st.get_text(0));
      if (const auto* move = std::get_if<Op::Move>(&op.change); move && move->dest == path) return true;
      if (std::holds_alternative<Op::Append>(op.change) && op.folder() == path) return true;
    } catch (const std::exception&) {
      // An unreadable row places nothing; the replay drops it.
    }
  }
  return false;
}

std::vector<std::string> imap_flags(const StoredFlags& f) {
  std::vector<std::string> out;
  if (f.seen) out.push_back("\\Seen");
  if (f.flagged) out.push_back("\\Flagged");
  if (f.answered) out.push_back("\\Answered");
  if (f.draft) out.push_back("\\Draft");
  return out;
}

// Finds waiting rows by Message-ID, or for rows without one by size (the server's, else that of
// the bytes it would upload), without a walk over all rows per server message.
class Matcher {
 public:
  Matcher(SyncContext& ctx, std::int64_t account_id, std::vector<WaitingRow>& rows)
      : ctx_(ctx), account_id_(account_id), rows_(rows), left_(rows.size()) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].message_id) {
        by_id_[*rows[i].message_id].push_back(i);
      } else if (rows[i].server_size) {
        by_size_[*rows[i].server_size].push_back(i);
      } else if (const std::optional<UploadShape>& shape = shape_of(rows[i].id); shape && shape->size <= UINT32_MAX) {
        by_size_[static_cast<std::uint32_t>(shape->size)].push_back(i);
      }
    }
  }

  bool done() const { return left_ == 0; }

  // The first waiting row not matched yet that the server message of `size` with this header
  // section holds; it counts as matched from now on.
  WaitingRow* row_for(const std::string& header, std::uint32_t size) {
    const std::optional<std::string> id = read_message_id(header);
    const std::vector<size_t>* candidates = nullptr;
    if (id) {
      auto it = by_id_.find(*id);
      if (it != by_id_.end()) candidates = &it->second;
    } else {
      auto it = by_size_.find(size);
      if (it != by_size_.end()) candidates = &it->second;
    }
    if (!candidates) return nullptr;
    for (size_t i : *candidates) {
      WaitingRow& r = rows_[i];
      if (r.matched) continue;
      const UserCopy own{r.message_id, r.server_size, [this, &r] { return shape_of(r.id); }};
      if (!is_users_message(own, ServerCopy{id, size, &header})) continue;
      r.matched = true;
      --left_;
      return &r;
    }
    return nullptr;
  }

 private:
  // The row's bytes as they would go up, read once; nullopt when no longer stored.
  const std::optional<UploadShape>& shape_of(std::int64_t row) {
    auto it = shapes_.find(row);
    if (it == shapes_.end()) {
      std::optional<std::string> message = read_upload(ctx_, account_id_, row);
      it = shapes_.emplace(row, message ? std::optional(upload_shape(*message)) : std::nullopt).first;
    }
    return it->second;
  }

  SyncContext& ctx_;
  std::int64_t account_id_;
  std::vector<WaitingRow>& rows_;
  size_t left_;
  std::unordered_map<std::string, std::vector<size_t>> by_id_;
  std::unordered_map<std::uint32_t, std::vector<size_t>> by_size_;
  std::unordered_map<std::int64_t, std::optional<UploadShape>> shapes_;
};

}  // namespace

bool place_waiting_copies(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id, const Folder& folder,
                          std::vector<NewMessage>& fresh, const std::function<StoredFlags(std::uint32_t)>& flags_of) {
  std::vector<WaitingRow> rows = waiting_rows(db, folder.id);
  if (rows.empty()) return false;

  Matcher matcher(ctx, account_id, rows);
  std::unordered_set<std::uint32_t> matched;
  for (size_t at = 0; at < fresh.size() && !matcher.done(); at += kMatchChunk) {
    std::vector<std::uint32_t> chunk;
    std::unordered_map<std::uint32_t, std::uint32_t> sizes;
    for (size_t i = at; i < std::min(fresh.size(), at + kMatchChunk); ++i) {
      chunk.push_back(fresh[i].uid);
      sizes[fresh[i].uid] = fresh[i].size;
    }
    session.client.uid_fetch(format_uid_set(chunk), "(UID BODY.PEEK[HEADER])", [&](imap::FetchData& f) {
      const std::string* header = f.header();
      if (!f.uid || !header || matched.count(*f.uid) || !sizes.count(*f.uid)) return;
      const std::uint32_t size = sizes[*f.uid];
      WaitingRow* row = matcher.row_for(*header, size);
      if (!row) return;
      const StoredFlags fl = flags_of(*f.uid);
      sql_execute(db,
                  "UPDATE messages SET uid = ?1, seen = ?2, flagged = ?3, answered = ?4, draft = ?5, "
                  "server_size = ?6 WHERE id = ?7",
                  {std::int64_t{*f.uid}, std::int64_t{fl.seen}, std::int64_t{fl.flagged}, std::int64_t{fl.answered},
                   std::int64_t{fl.draft}, std::int64_t{size}, row->id});
      matched.insert(*f.uid);
    });
  }
  std::erase_if(fresh, [&](const NewMessage& m) { return matched.count(m.uid) != 0; });
  bool changed = !matched.empty();

  if (matcher.done() || copies_queued_for(db, account_id, folder.path)) return changed;
  size_t uploaded = 0;
  for (const WaitingRow& r : rows) {
    if (r.matched) continue;
    const std::optional<std::string> message = read_upload(ctx, account_id, r.id);
    if (!message) continue;
    // The size the server will give it, stored first: the next sync matches the upload by it even
    // where a kill came between the two.
    store_upload_size(db, r.id, message->size());
    try {
      session.client.append(folder.path, imap_flags(r.flags), *message);
      ++uploaded;
    } catch (const std::exception& e) {
      if (!imap::is_refusal(e)) throw;
      log_line(std::string(sync_texts::kCopyNotUploaded) + folder.path + ": " + e.what());
    }
  }
  if (uploaded) log_line(std::string(sync_texts::kCopiesUploaded) + folder.path + ": " + std::to_string(uploaded));
  return changed;
}

}  // namespace qs
