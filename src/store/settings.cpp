#include "store/settings.hpp"

#include "util/app_error.hpp"

namespace qs {

std::optional<std::string> read_setting(Db& db, std::string_view key) {
  try {
    Stmt st = db.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.get_text(0);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void write_setting(Db& db, std::string_view key, std::string_view value) {
  sql_execute(db,
              "INSERT INTO settings(key, value) VALUES(?1, ?2) "
              "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
              {key, value});
}

SetSetting read_set_setting(const json::Value& v) {
  static const json::RecordReader<SetSetting> reader = json::RecordReader<SetSetting>("SetSetting")
                                                           .required("key", &SetSetting::key)
                                                           .required("value", &SetSetting::value);
  return reader.read(v);
}

}  // namespace qs
