#include "store/column_read.hpp"

#include <sqlite3.h>

#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

void expect_type(const Stmt& st, int col, int want) {
  int type = sqlite3_column_type(st.raw(), col);
  if (type != want) throw AppError(store_texts::invalid_column_type(type_name(type), col, st.column_name(col)));
}

}  // namespace

std::string read_text_column(const Stmt& st, int col) {
  expect_type(st, col, SQLITE_TEXT);
  return st.get_text(col);
}

std::optional<std::string> read_opt_text_column(const Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return read_text_column(st, col);
}

std::int64_t read_i64_column(const Stmt& st, int col) {
  expect_type(st, col, SQLITE_INTEGER);
  return st.get_i64(col);
}

std::uint16_t read_u16_column(const Stmt& st, int col) {
  std::int64_t v = read_i64_column(st, col);
  if (v < 0 || v > 65535) throw AppError(store_texts::integer_out_of_range(v, col));
  return static_cast<std::uint16_t>(v);
}

bool read_bool_column(const Stmt& st, int col) { return read_i64_column(st, col) != 0; }

}  // namespace qs
