// Strict readers for one column of the current row: a record field accepts only the SQLite storage
// class it was written with, so a damaged or foreign row fails to read instead of turning into a
// silent zero or empty text. Failures throw AppError with the conversion error of store/texts.hpp.
// Same thread rules as the Stmt they read from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/sqlite.hpp"

namespace qs {

// A TEXT value (NULL, numbers and blobs are refused).
std::string read_text_column(const Stmt& st, int col);
// NULL, or a TEXT value.
std::optional<std::string> read_opt_text_column(const Stmt& st, int col);
// An INTEGER value.
std::int64_t read_i64_column(const Stmt& st, int col);
// An INTEGER value from 0 to 65535.
std::uint16_t read_u16_column(const Stmt& st, int col);
// An INTEGER value; true for anything but 0.
bool read_bool_column(const Stmt& st, int col);

}  // namespace qs
