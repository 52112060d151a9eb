#include "jobs/export_rows.hpp"

#include "store/column_read.hpp"

namespace qs {

std::vector<ExportRow> list_export_rows(Db& db, std::int64_t folder_id) {
  Stmt st = db.prepare(
      "SELECT id, account_id, from_addr, subject, date, seen, flagged FROM messages WHERE folder_id = ?1 "
      "ORDER BY date, id");
  st.bind(1, folder_id);
  std::vector<ExportRow> rows;
  while (st.step()) {
    rows.push_back(ExportRow{read_i64_column(st, 0), read_i64_column(st, 1), read_text_column(st, 2),
                             read_text_column(st, 3), read_i64_column(st, 4), read_bool_column(st, 5),
                             read_bool_column(st, 6)});
  }
  return rows;
}

}  // namespace qs
