// Whom a reply goes to, and the ids that thread it.
#include <unordered_set>

#include "content/message_summary.hpp"
#include "content/reply.hpp"
#include "content/unicode_lower.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// The addresses already chosen, each in ASCII lower case: one look-up per address, where a search
// of the growing list made a long To field cost its square.
class AddressSet {
 public:
  explicit AddressSet(const std::vector<Mailbox>& list) {
    for (const Mailbox& mb : list) add(mb.addr);
  }
  bool contains(std::string_view addr) const { return seen_.contains(to_lower_ascii(addr)); }
  void add(std::string_view addr) { seen_.insert(to_lower_ascii(addr)); }

 private:
  std::unordered_set<std::string> seen_;
};

bool is_account_address(const Mailbox& mb, std::string_view account_address) {
  return lower_unicode(mb.addr) == account_address;
}

std::optional<std::string> joined_or_null(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ' ';
    out += id;
  }
  return out;
}

}  // namespace

bool contains_address(const std::vector<Mailbox>& list, std::string_view account_address) {
  for (const Mailbox& mb : list) {
    if (!is_account_address(mb, account_address)) return false;
  }
  return true;
}

std::vector<Mailbox> collect_other_mailboxes(const std::vector<Mailbox>& source, std::string_view account_address,
                                             const std::vector<Mailbox>& chosen) {
  const AddressSet taken(chosen);
  std::vector<Mailbox> out;
  for (const Mailbox& mb : source) {
    if (is_account_address(mb, account_address) || taken.contains(mb.addr)) continue;
    out.push_back(mb);
  }
  return out;
}

ReplyRecipients reply_recipients(const ParsedMessage& message, std::string_view folder_role,
                                 std::string_view account_email, bool reply_all) {
  const std::string me = lower_unicode(account_email);
  ReplyRecipients r;
  r.to = message.reply_to.empty() ? message.from : message.reply_to;
  if (folder_role == "sent" || contains_address(r.to, me)) {
    // Answering one's own message goes on to the people it was sent to.
    r.to = message.to;
    if (reply_all) r.cc = message.cc;
    return r;
  }
  if (!reply_all) return r;
  AddressSet taken(r.to);
  for (const Mailbox& mb : message.to) {
    if (is_account_address(mb, me) || taken.contains(mb.addr)) continue;
    r.to.push_back(mb);
    taken.add(mb.addr);
  }
  r.cc = collect_other_mailboxes(message.cc, me, r.to);
  return r;
}

ThreadIds reply_thread_ids(const ParsedMessage& message) {
  std::vector<std::string> refs = message.references;
  if (message.message_id) refs.push_back(*message.message_id);
  return {message.message_id, joined_or_null(refs)};
}

ThreadIds draft_thread_ids(const ParsedMessage& message) {
  return {first_in_reply_to(message), joined_or_null(message.references)};
}

}  // namespace qs
