#include "mail/contacts.hpp"

#include <string>

#include "store/column_read.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// Whether the scope holds the address in another letter case too.
bool stored_in_other_case(Db& db, const std::string& scope_sql, const std::string& addr) {
  Stmt& st =
      db.cached("SELECT EXISTS(SELECT 1 FROM senders WHERE from_addr = ?1 COLLATE NOCASE AND from_addr <> ?1 AND " +
                scope_sql + ")");
  ResetOnExit reset{st};
  st.bind(1, addr);
  return st.step() && st.get_i64(0) != 0;
}

// The address of the sender's first message, by id, among those under its greatest name: what a
// scan of the messages in (address, name, id) order keeps when the address is stored in more than
// one letter case.
std::string first_address_under(Db& db, const std::string& scope_sql, const std::string& addr,
                                const std::string& name) {
  Stmt& st = db.cached("SELECT from_addr FROM messages WHERE from_addr = ?1 COLLATE NOCASE AND from_name = ?2 AND " +
                       scope_sql + " ORDER BY id LIMIT 1");
  ResetOnExit reset{st};
  st.bind(1, addr).bind(2, name);
  return st.step() ? read_text_column(st, 0) : addr;
}

}  // namespace

std::vector<ContactRow> suggest_contacts_in_scope(Guarded<Db>& main_db, const Scope& scope, std::string_view q) {
  const std::string_view typed = trim_unicode(q);
  if (typed.size() < 2) return {};
  std::string pattern = "%";
  for (char c : typed) {
    if (c != '%' && c != '_') pattern += c;
  }
  pattern += '%';

  // One row per (account, address, name) with its message count gives the same matches, greatest
  // names and counts as grouping the messages themselves; read in the same address order, senders
  // with equal counts also come in the same order.
  const std::string scope_sql = scope_filter(scope, "account_id");
  auto db = main_db.lock();
  std::vector<ContactRow> rows;
  {
    Stmt& st = db->cached(
        "SELECT MAX(from_name), MIN(from_addr), SUM(n) c FROM senders INDEXED BY idx_senders_from\n"
        "WHERE from_addr <> '' AND (from_addr LIKE ?1 OR from_name LIKE ?1) AND " +
        scope_sql + "\nGROUP BY from_addr COLLATE NOCASE ORDER BY c DESC LIMIT 8");
    ResetOnExit reset{st};
    st.bind(1, pattern);
    rows = collect_contact_rows(st);
  }
  for (ContactRow& row : rows) {
    if (stored_in_other_case(*db, scope_sql, row.addr))
      row.addr = first_address_under(*db, scope_sql, row.addr, row.name);
  }
  return rows;
}

}  // namespace qs
