#include "sync/folder_roles.hpp"

#include <set>

#include "net/imap/utf7.hpp"
#include "sync/session_helpers.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool iequals(std::string_view a, std::string_view b) { return to_lower_ascii(a) == to_lower_ascii(b); }

bool not_selectable(const std::vector<std::string>& attributes) {
  // \Flagged and \Important are virtual collections of other folders' mail.
  for (const auto& a : attributes) {
    if (iequals(a, "\\Noselect") || iequals(a, "\\NonExistent") || iequals(a, "\\Flagged") || iequals(a, "\\Important"))
      return true;
  }
  return false;
}

}  // namespace

std::string_view special_use_role(std::string_view attribute) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"\\all", "archive"}, {"\\archive", "archive"}, {"\\sent", "sent"},
      {"\\junk", "junk"},   {"\\trash", "trash"},     {"\\drafts", "drafts"},
  };
  const std::string lower = to_lower_ascii(attribute);
  for (const auto& [attr, role] : table) {
    if (lower == attr) return role;
  }
  return {};
}

std::string_view name_role(std::string_view lower_leaf) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"bin", "trash"},
      {"trash", "trash"},
      {"deleted", "trash"},
      {"deleted items", "trash"},
      {"deleted messages", "trash"},
      {"sent", "sent"},
      {"sent mail", "sent"},
      {"sent items", "sent"},
      {"sent messages", "sent"},
      {"junk", "junk"},
      {"spam", "junk"},
      {"bulk mail", "junk"},
      {"junk email", "junk"},
      {"junk e-mail", "junk"},
      {"draft", "drafts"},
      {"drafts", "drafts"},
      {"archive", "archive"},
      {"archives", "archive"},
      {"all mail", "archive"},
  };
  for (const auto& [name, role] : table) {
    if (lower_leaf == name) return role;
  }
  return {};
}

int role_rank(std::string_view role) {
  if (role == "inbox") return 0;
  if (role == "drafts") return 1;
  if (role == "sent") return 2;
  if (role == "archive") return 4;
  if (role == "junk") return 5;
  if (role == "trash") return 6;
  return 3;
}

std::vector<ServerFolder> discover_folders(const std::vector<imap::MailboxListEntry>& entries) {
  std::vector<ServerFolder> out;
  out.reserve(entries.size());
  std::set<std::string, std::less<>> claimed;

  // First round: the path INBOX, then the first special-use attribute of each folder.
  for (const auto& e : entries) {
    ServerFolder f;
    f.path = e.name;
    f.name = imap::decode_mailbox_name(e.name);
    f.delim = e.delimiter;
    f.selectable = !not_selectable(e.attributes);
    if (iequals(e.name, "INBOX")) {
      f.role = "inbox";
    } else {
      for (const auto& a : e.attributes) {
        std::string_view role = special_use_role(a);
        if (role.empty()) continue;
        // Only the first such attribute counts; a role already taken leaves the folder without one.
        if (claimed.insert(std::string(role)).second) f.role = role;
        break;
      }
    }
    out.push_back(std::move(f));
  }

  // Second round: names, for selectable folders still without a role.
  for (auto& f : out) {
    if (!f.role.empty() || !f.selectable) continue;
    std::string_view role = name_role(to_lower_ascii(get_folder_leaf(f.name, f.delim)));
    if (!role.empty() && claimed.insert(std::string(role)).second) f.role = role;
  }
  return out;
}

}  // namespace qs
