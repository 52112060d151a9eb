// The check a queued change passes before it touches a UID: does the UID still hold the message the
// change was queued for (same_message.hpp: its Message-ID and size, or its size where it has no
// Message-ID)? A folder made anew under the UIDVALIDITY it had puts other messages under the old
// UIDs, and a change must not reach them.
//
// One check serves one replay call. The first question about a folder asks the server, in one
// FETCH per chunk, about the UIDs of every queued Flags, Move and Delete change of that folder, so
// the changes after it need no round trip of their own; later questions ask only about UIDs not
// asked yet (a change queued meanwhile). A UID that the server expunges during the FETCH (an
// untagged EXPUNGE, a NIL header, or no answer before a refusal for that cause) reads as gone.
//
// Only the account's sync worker uses it, on its own thread, session and connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/ops.hpp"

namespace qs {

// The targets of a change sorted by what the check found.
struct CheckedTargets {
  std::vector<Target> kept;   // the UID still holds its message, or the target is not checked
  std::vector<Target> other;  // another message holds the UID now
  std::vector<Target> gone;   // the server has no message under the UID (it may have gone meanwhile)
};

class HeldCheck {
 public:
  // `db` outlives the check.
  HeldCheck(Db& db, std::int64_t account_id) : db_(db), account_id_(account_id) {}

  // Sorts `targets` of the selected folder `folder`. Only UID targets that carry a Message-ID or a
  // size are checked; the others are kept as they are. Throws the IMAP client's error.
  CheckedTargets check(ImapSession& session, const std::string& folder, const std::vector<Target>& targets);

  // Forgets what was asked about `folder`: it is another mailbox now.
  void forget(const std::string& folder) { folders_.erase(folder); }

 private:
  // What the server answered for one UID. Only answers that carry the fields asked for count: a
  // FETCH with FLAGS alone (a flag change another client made, sent unasked) changes nothing.
  struct Held {
    bool has_header = false;
    std::optional<std::string> message_id;
    std::optional<std::uint64_t> size;
  };
  struct Folder {
    std::set<std::uint32_t> asked;
    std::map<std::uint32_t, Held> held;
    std::set<std::uint32_t> gone;  // expunged while asked about
  };

  // The UIDs the queued changes of `folder` would have checked.
  std::set<std::uint32_t> queued_uids(const std::string& folder);
  void ask(ImapSession& session, Folder& f, const std::set<std::uint32_t>& uids);

  Db& db_;
  std::int64_t account_id_;
  std::map<std::string, Folder> folders_;
};

// Whether the check reads this target: it names a UID and carries a Message-ID or a size.
bool is_checked(const Target& t);

}  // namespace qs
