#include "store/write_mark.hpp"

#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

// Beyond this many ids above the committed ones, listing the account folders costs less than
// trying each id's names.
constexpr std::int64_t kProbeIdsMost = 4 * kWriteMarkAhead;

// The mark of each data directory as this process last read or wrote it. Never destroyed: sync
// workers are not joined and may still reserve ids while the program ends.
Guarded<std::map<fs::path, std::int64_t>>& known_marks() {
  static auto* marks = new Guarded<std::map<fs::path, std::int64_t>>();
  return *marks;
}

fs::path mark_path(const fs::path& data_dir) { return data_dir / "mail" / "write-mark"; }

// nullopt when the mark is missing or does not read as a number.
std::optional<std::int64_t> read_mark(const fs::path& data_dir) {
  std::optional<std::string> text;
  try {
    text = read_file_if_exists(mark_path(data_dir));
  } catch (const AppError&) {
    return std::nullopt;
  }
  return text ? parse_layout_number(*text) : std::nullopt;
}

std::int64_t highest_committed_id(Db& db) {
  // AUTOINCREMENT keeps the highest id ever committed; max(id) stands in should that row be missing.
  Stmt st = db.prepare(
      "SELECT max(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0), "
      "COALESCE((SELECT max(id) FROM messages), 0))");
  return st.step() ? st.get_i64(0) : 0;
}

void remove_message_file(const fs::path& sealed) {
  std::error_code ec;
  fs::remove(sealed, ec);
  fs::remove(atomic_temp_path(sealed), ec);
}

// Every temporary message file of the account folder whose id is above `committed`, and every sealed
// one too unless `keep_sealed`.
void remove_files_above(const fs::path& account_dir, std::int64_t committed, bool keep_sealed) {
  for (const fs::directory_entry& bucket : folder_entries(account_dir)) {
    for (const fs::directory_entry& file : folder_entries(bucket.path())) {
      const fs::path& p = file.path();
      if (p.extension() != ".tmp" && (keep_sealed || p.extension() != ".qsx")) continue;
      const std::optional<std::int64_t> id = parse_layout_number(p.stem().string());
      if (!id || *id <= committed) continue;
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
}

}  // namespace

void reserve_message_file_ids(const fs::path& data_dir, std::int64_t id) {
  auto marks = known_marks().lock();
  auto [known, fresh] = marks->try_emplace(data_dir, 0);
  if (fresh) known->second = read_mark(data_dir).value_or(0);
  if (id <= known->second) return;
  const std::int64_t mark = id + kWriteMarkAhead;
  write_file_atomic(mark_path(data_dir), std::to_string(mark));
  known->second = mark;
}

void remove_uncommitted_files(Db& db, const fs::path& data_dir) {
  const fs::path mail = data_dir / "mail";
  std::error_code ec;
  if (!fs::is_directory(mail, ec)) return;
  // Under the store's write lock: a transaction of another connection has either committed before
  // the committed id is read, or begins after the files above it are gone.
  std::optional<Txn> write_lock;
  try {
    write_lock.emplace(db);
  } catch (const AppError& e) {
    log_line(std::string(store_texts::kUncommittedNotChecked) + e.what());
    return;
  }
  // Left by a kill while the mark was being replaced; holds no mail.
  fs::remove(atomic_temp_path(mark_path(data_dir)), ec);
  const std::int64_t committed = highest_committed_id(db);
  const std::optional<std::int64_t> mark = read_mark(data_dir);
  const bool probe = mark && *mark - committed <= kProbeIdsMost;
  // With no usable mark and no committed message (a new database beside an older "mail" folder)
  // the store cannot tell its own files from what was there before: only temporary files go.
  const bool keep_sealed = !probe && committed == 0;
  for (const fs::directory_entry& entry : folder_entries(mail)) {
    const std::optional<std::int64_t> account = parse_layout_number(entry.path().filename().string());
    if (!account || !entry.is_directory(ec)) continue;
    if (!probe) {
      remove_files_above(entry.path(), committed, keep_sealed);
      continue;
    }
    for (std::int64_t id = committed + 1; id <= *mark; ++id) {
      remove_message_file(sealed_message_path(data_dir, *account, id));
    }
  }
  {
    auto marks = known_marks().lock();
    if (probe) {
      (*marks)[data_dir] = *mark;
    } else {
      try {
        write_file_atomic(mark_path(data_dir), std::to_string(committed));
        (*marks)[data_dir] = committed;
      } catch (const AppError&) {
        // Without a mark the next start lists the folders again.
      }
    }
  }
  write_lock->commit();
}

}  // namespace qs
