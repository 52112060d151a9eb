#include "store/heal_marks.hpp"

#include <pthread.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "content/reader/pool.hpp"
#include "store/db.hpp"
#include "store/message_files.hpp"
#include "store/store_message.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "util/log.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

std::vector<std::int64_t> listed(Db& db) {
  Stmt st = db.prepare("SELECT message_id FROM marks_to_heal ORDER BY message_id");
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.get_i64(0));
  return ids;
}

void unlist(Db& db, std::int64_t id) { sql_execute(db, "DELETE FROM marks_to_heal WHERE message_id = ?1", {id}); }

struct Marked {
  MessageInput input;  // without its bytes
  ReadFailure failure = ReadFailure::None;
};

std::optional<Marked> load_marked(Db& db, std::int64_t id) {
  Stmt& st = db.cached("SELECT account_id, folder_id, uid, date, read_failure FROM messages WHERE id = ?1");
  ResetOnExit reset{st};
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  Marked m;
  m.input.account_id = st.get_i64(0);
  m.input.folder_id = st.get_i64(1);
  if (std::optional<std::int64_t> uid = st.get_opt_i64(2)) m.input.uid = static_cast<std::uint32_t>(*uid);
  // A marked message was stored under its arrival unless its date could be read; either is what
  // storing falls back on.
  m.input.arrival = st.get_i64(3);
  const std::int64_t failure = st.get_i64(4);
  m.failure = failure == 1 ? ReadFailure::Html : failure == 2 ? ReadFailure::Message : ReadFailure::None;
  return m;
}

// The message's fields, read again. A reader that could not be had is tried once more at once: a
// message whose reading keeps failing on fresh readers while they read other mail then counts as
// its own failure instead of holding up the rest of the list at every start.
MessageFields read_again(MessageInput in, ReadingRun& run) {
  try {
    return prepare_message(in, &run).fields;
  } catch (const ReaderUnavailable&) {
    return prepare_message(std::move(in), &run).fields;
  }
}

}  // namespace

void list_for_healing(Db& db, std::int64_t id) {
  sql_execute(db, "INSERT OR IGNORE INTO marks_to_heal(message_id) VALUES(?1)", {id});
}

HealPass heal_marked_messages(Db& db, const fs::path& data_dir, bool yield) {
  HealPass pass;
  std::optional<ReadingRun> run;
  std::pair<std::int64_t, std::int64_t> run_folder;
  for (const std::int64_t id : listed(db)) {
    std::optional<Marked> marked = load_marked(db, id);
    if (!marked || marked->failure == ReadFailure::None) {
      unlist(db, id);
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    MessageInput in = std::move(marked->input);
    try {
      const Bytes raw = read_message_body(data_dir, in.account_id, id);
      in.raw.assign(raw.begin(), raw.end());
    } catch (const std::exception& e) {
      // A missing or damaged file does not come back by waiting.
      log_line(store_texts::heal_failed(id, e.what()));
      unlist(db, id);
      continue;
    }
    // Readers are shared along one folder's messages.
    if (!run || run_folder != std::pair(in.account_id, in.folder_id)) {
      run.reset();
      run.emplace();
      run_folder = {in.account_id, in.folder_id};
    }
    MessageFields fields;
    try {
      fields = read_again(std::move(in), *run);
    } catch (const ReaderUnavailable& e) {
      log_line(store_texts::heal_left_for_next_start(e.what()));
      pass.waits_for_reader = true;
      return pass;
    }
    ++pass.read;
    {
      Txn txn(db);
      const std::optional<Marked> now = load_marked(db, id);
      if (now && now->failure == marked->failure && fields.read_failure < marked->failure) {
        rewrite_message_fields(txn, id, fields);
        ++pass.healed;
      }
      unlist(db, id);
      txn.commit();
    }
    if (yield) std::this_thread::sleep_for(std::chrono::steady_clock::now() - started);
  }
  return pass;
}

bool start_mark_healing(fs::path db_path, fs::path data_dir) {
  try {
    std::thread([db_path = std::move(db_path), data_dir = std::move(data_dir)] {
      pthread_setname_np(pthread_self(), "qs-heal");
      try {
        Db db = open_database(db_path, kWorkerCacheKib);
        heal_marked_messages(db, data_dir);
      } catch (const std::exception& e) {
        log_line(store_texts::heal_left_for_next_start(e.what()));
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace qs
