#include "mail/contacts.hpp"

#include <string>

#include "util/text.hpp"

namespace qs {

std::vector<ContactRow> suggest_contacts_in_scope(Guarded<Db>& main_db, const Scope& scope, std::string_view q) {
  const std::string_view typed = trim_unicode(q);
  if (typed.size() < 2) return {};
  std::string pattern = "%";
  for (char c : typed) {
    if (c != '%' && c != '_') pattern += c;
  }
  pattern += '%';

  auto db = main_db.lock();
  Stmt& st = db->cached(
      "SELECT MAX(from_name), from_addr, COUNT(*) n FROM messages\n"
      "WHERE from_addr <> '' AND (from_addr LIKE ?1 OR from_name LIKE ?1) AND " +
      scope_filter(scope, "account_id") + "\nGROUP BY from_addr COLLATE NOCASE ORDER BY n DESC LIMIT 8");
  st.bind(1, pattern);
  try {
    std::vector<ContactRow> rows = collect_contact_rows(st);
    st.reset();
    return rows;
  } catch (...) {
    st.reset();
    throw;
  }
}

}  // namespace qs
