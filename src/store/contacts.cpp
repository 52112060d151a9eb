#include "store/contacts.hpp"

#include "store/column_read.hpp"

namespace qs {

std::vector<ContactRow> collect_contact_rows(Stmt& st) {
  std::vector<ContactRow> out;
  while (st.step()) out.push_back(ContactRow{read_text_column(st, 0), read_text_column(st, 1)});
  return out;
}

}  // namespace qs
