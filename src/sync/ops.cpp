#include "sync/ops.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "util/app_error.hpp"
#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace qs {

namespace {

using json::append_json_string;

void append_targets(std::string& out, const std::vector<Target>& targets) {
  out += '[';
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i) out += ',';
    out += "{\"uid\":";
    out += targets[i].uid ? std::to_string(*targets[i].uid) : "null";
    out += ",\"message_id\":";
    if (targets[i].message_id) {
      append_json_string(out, *targets[i].message_id);
    } else {
      out += "null";
    }
    if (targets[i].size) {
      out += ",\"size\":";
      out += std::to_string(*targets[i].size);
    }
    out += '}';
  }
  out += ']';
}

void append_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

void append_key(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

// "size" is written only when known and is defaulted, so payloads and two-element array forms
// written before it read as they did.
const json::RecordReader<Target>& target_reader() {
  static const auto reader =
      json::RecordReader<Target>("Target")
          .optional("uid", &Target::uid)
          .optional("message_id", &Target::message_id)
          .defaulted("size", [](Target& t, const json::Value& v) { t.size = json::read_as<std::uint32_t>(v); });
  return reader;
}

void read_targets(std::vector<Target>& out, const json::Value& v) {
  out = json::read_list(v, [](const json::Value& e) { return target_reader().read(e); });
}

template <class T>
json::RecordReader<T> targets_record(const char* name) {
  return json::RecordReader<T>(name).required("folder", &T::folder).required("targets", [](T& t, const json::Value& v) {
    read_targets(t.targets, v);
  });
}

const std::vector<std::string_view> kKinds = {"Flags", "Move", "Delete", "Append"};

}  // namespace

const std::string& Op::folder() const {
  return std::visit([](const auto& c) -> const std::string& { return c.folder; }, change);
}

const std::vector<Target>* Op::targets() const {
  if (auto* f = std::get_if<Flags>(&change)) return &f->targets;
  if (auto* m = std::get_if<Move>(&change)) return &m->targets;
  if (auto* d = std::get_if<Delete>(&change)) return &d->targets;
  return nullptr;
}

std::vector<Target>* Op::targets() { return const_cast<std::vector<Target>*>(std::as_const(*this).targets()); }

std::string write_targets(const std::vector<Target>& targets) {
  std::string out;
  append_targets(out, targets);
  return out;
}

std::string write_op(const Op& op) {
  std::string out;
  out.reserve(128);
  out += "{\"kind\":\"";
  out += kKinds[op.change.index()];
  out += '"';
  append_key(out, "folder");
  append_json_string(out, op.folder());
  if (const auto* targets = op.targets()) {
    append_key(out, "targets");
    append_targets(out, *targets);
  }
  if (auto* f = std::get_if<Op::Flags>(&op.change)) {
    append_key(out, "flag");
    append_json_string(out, f->flag);
    append_key(out, "add");
    out += f->add ? "true" : "false";
  } else if (auto* m = std::get_if<Op::Move>(&op.change)) {
    append_key(out, "dest");
    append_json_string(out, m->dest);
  } else if (auto* a = std::get_if<Op::Append>(&op.change)) {
    append_key(out, "msg_id");
    out += std::to_string(a->msg_id);
    append_key(out, "flags");
    append_strings(out, a->flags);
    append_key(out, "drop_after");
    out += a->drop_after ? "true" : "false";
  }
  out += '}';
  return out;
}

Op read_op(std::string_view text) {
  // As written: a field given twice must be refused, which a map form would hide.
  const json::Value v = json::parse_document(text);
  switch (json::read_union_tag(v, "kind", "Op", kKinds)) {
    case 0: {
      static const auto reader =
          targets_record<Op::Flags>("Flags").required("flag", &Op::Flags::flag).required("add", &Op::Flags::add);
      return Op{reader.read(v, 1)};
    }
    case 1: {
      static const auto reader = targets_record<Op::Move>("Move").required("dest", &Op::Move::dest);
      return Op{reader.read(v, 1)};
    }
    case 2: {
      static const auto reader = targets_record<Op::Delete>("Delete");
      return Op{reader.read(v, 1)};
    }
    default: {
      static const auto reader = json::RecordReader<Op::Append>("Append")
                                     .required("folder", &Op::Append::folder)
                                     .required("msg_id", &Op::Append::msg_id)
                                     .required("flags", &Op::Append::flags)
                                     .defaulted("drop_after", &Op::Append::drop_after);
      return Op{reader.read(v, 1)};
    }
  }
}

void delete_account_ops(Db& db, std::int64_t account_id) {
  Stmt st = db.prepare("DELETE FROM ops WHERE account_id = ?1");
  st.bind(1, account_id);
  st.step();
}

void enqueue_op(Db& db, std::int64_t account_id, const Op& op) {
  const std::string payload = write_op(op);
  sql_execute(db, "INSERT INTO ops(account_id, payload) VALUES(?1, ?2)", {account_id, std::string_view(payload)});
}

std::vector<Target> targets_without_uids(const std::vector<Target>& targets, bool& lost) {
  std::vector<Target> out;
  for (const Target& t : targets) {
    if (t.message_id && !t.message_id->empty()) {
      out.push_back(Target{std::nullopt, t.message_id, t.size});
    } else if (t.uid) {
      lost = true;
    }
  }
  return out;
}

std::vector<std::string> forget_queued_uids(Db& db, std::int64_t account_id, std::string_view path) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    Stmt st = db.prepare("SELECT id, payload FROM ops WHERE account_id = ?1 ORDER BY id");
    st.bind(1, account_id);
    while (st.step()) rows.emplace_back(st.get_i64(0), st.get_text(1));
  }
  std::vector<std::string> lost_targets;
  for (const auto& [id, payload] : rows) {
    std::optional<Op> op;
    try {
      op = read_op(payload);
    } catch (const std::exception&) {
      continue;  // the replay drops it
    }
    std::vector<Target>* targets = op->targets();
    if (!targets || op->folder() != path ||
        std::none_of(targets->begin(), targets->end(), [](const Target& t) { return t.uid.has_value(); }))
      continue;
    bool lost = false;
    *targets = targets_without_uids(*targets, lost);
    if (lost) lost_targets.push_back(payload);
    if (targets->empty()) {
      sql_execute(db, "DELETE FROM ops WHERE id = ?1", {id});
    } else {
      const std::string rewritten = write_op(*op);
      sql_execute(db, "UPDATE ops SET payload = ?1 WHERE id = ?2", {std::string_view(rewritten), id});
    }
  }
  return lost_targets;
}

std::optional<std::string> renamed_path(std::string_view path, std::string_view old_path, std::string_view new_path,
                                        const std::optional<std::string>& delim) {
  if (path == old_path) return std::string(new_path);
  if (!delim || delim->empty()) return std::nullopt;
  if (path.size() <= old_path.size() + delim->size() || path.substr(0, old_path.size()) != old_path ||
      path.substr(old_path.size(), delim->size()) != *delim)
    return std::nullopt;
  std::string out(new_path);
  out.append(path.substr(old_path.size()));
  return out;
}

namespace {

std::string_view text_arg(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// qs_op_rename(payload, old_path, new_path, delim): the payload with its folder names moved, or the
// payload unchanged when it names neither or does not read.
void op_rename_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view payload = text_arg(argv[0]);
  try {
    std::optional<std::string> delim;
    if (sqlite3_value_type(argv[3]) != SQLITE_NULL) delim = std::string(text_arg(argv[3]));
    Op op = read_op(payload);
    bool changed = false;
    auto move = [&](std::string& path) {
      if (auto p = renamed_path(path, text_arg(argv[1]), text_arg(argv[2]), delim)) {
        path = std::move(*p);
        changed = true;
      }
    };
    std::visit([&](auto& c) { move(c.folder); }, op.change);
    if (auto* m = std::get_if<Op::Move>(&op.change)) move(m->dest);
    if (changed) {
      const std::string out = write_op(op);
      sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
      return;
    }
  } catch (const std::exception&) {
    // An unreadable payload is the replay's to drop, not ours to touch.
  }
  sqlite3_result_value(ctx, argv[0]);
}

}  // namespace

std::int64_t rename_op_folders(Db& db, std::int64_t account_id, std::string_view old_path, std::string_view new_path,
                               const std::optional<std::string>& delim) {
  int rc = sqlite3_create_function_v2(db.raw(), "qs_op_rename", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      op_rename_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw sqlite_error(db.raw(), rc);
  // Rows that name neither path keep their payload and are not counted.
  Stmt& st = db.cached(
      "UPDATE ops SET payload = qs_op_rename(payload, ?2, ?3, ?4)\n"
      "WHERE account_id = ?1 AND qs_op_rename(payload, ?2, ?3, ?4) IS NOT payload");
  st.bind(1, account_id).bind(2, old_path).bind(3, new_path).bind(4, delim);
  return execute_bound(db, st);
}

}  // namespace qs
