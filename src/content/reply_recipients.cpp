// Whom a reply goes to, and the ids that thread it.
#include "content/message_summary.hpp"
#include "content/reply.hpp"
#include "content/unicode_lower.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_address(const std::vector<Mailbox>& list, std::string_view addr) {
  for (const Mailbox& mb : list) {
    if (equal_ignoring_ascii_case(mb.addr, addr)) return true;
  }
  return false;
}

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
  std::vector<Mailbox> out;
  for (const Mailbox& mb : source) {
    if (is_account_address(mb, account_address) || has_address(chosen, mb.addr)) continue;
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
  for (const Mailbox& mb : message.to) {
    if (is_account_address(mb, me) || has_address(r.to, mb.addr)) continue;
    r.to.push_back(mb);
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
