// The rows of the address-suggestion query: (display name, address) pairs in row order.
// Same thread rules as the statement it reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

struct ContactRow {
  std::string name;
  std::string addr;
  bool operator==(const ContactRow&) const = default;
};

// Steps a running suggestion query to its end, reading column 0 (name) and column 1 (address) as
// text; later columns are not read. The first failing step or a non-text column fails the whole
// collection with the library's conversion error.
std::vector<ContactRow> collect_contact_rows(Stmt& st);

}  // namespace qs
