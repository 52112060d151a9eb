#include "mail/contacts.hpp"

#include <string>

#include "store/column_read.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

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
  std::vector<bool> mixed_case;
  {
    Stmt& st = db->cached(
        "SELECT MAX(from_name), MIN(from_addr), MAX(from_addr), SUM(n) c FROM senders INDEXED BY idx_senders_from\n"
        "WHERE from_addr <> '' AND (from_addr LIKE ?1 OR from_name LIKE ?1) AND " +
        scope_sql + "\nGROUP BY from_addr COLLATE NOCASE ORDER BY c DESC LIMIT 8");
    ResetOnExit reset{st};
    st.bind(1, pattern);
    while (st.step()) {
      rows.push_back(ContactRow{read_text_column(st, 0), read_text_column(st, 1)});
      mixed_case.push_back(rows.back().addr != read_text_column(st, 2));
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (mixed_case[i]) rows[i].addr = first_address_under(*db, scope_sql, rows[i].addr, rows[i].name);
  }
  return rows;
}

}  // namespace qs
