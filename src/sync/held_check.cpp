#include "sync/held_check.hpp"

#include "content/mime.hpp"
#include "net/imap/error.hpp"
#include "sync/replay.hpp"
#include "sync/same_message.hpp"
#include "sync/session_helpers.hpp"

namespace qs {

namespace {

bool has_message_id(const Target& t) { return t.message_id && !t.message_id->empty(); }

}  // namespace

bool is_checked(const Target& t) { return t.uid && (has_message_id(t) || t.size); }

std::set<std::uint32_t> HeldCheck::queued_uids(const std::string& folder) {
  std::set<std::uint32_t> out;
  Stmt& st = db_.cached("SELECT payload FROM ops WHERE account_id = ?1");
  ResetOnExit reset{st};
  st.bind(1, account_id_);
  while (st.step()) {
    try {
      const Op op = read_op(st.get_text(0));
      const std::vector<Target>* targets = op.targets();
      if (!targets || op.folder() != folder) continue;
      for (const Target& t : *targets)
        if (is_checked(t)) out.insert(*t.uid);
    } catch (const std::exception&) {
      // An unreadable row asks nothing; the replay drops it.
    }
  }
  return out;
}

void HeldCheck::ask(ImapSession& session, Folder& f, const std::set<std::uint32_t>& uids) {
  const std::vector<std::uint32_t> list(uids.begin(), uids.end());
  for (size_t at = 0; at < list.size(); at += kReplayChunk) {
    // Sequence numbers of the answers so far, so that an expunge another client made during the
    // command names its UID.
    std::map<std::uint32_t, std::uint32_t> seq_uid;
    auto gone = [&](std::uint32_t uid) {
      f.held.erase(uid);
      f.gone.insert(uid);
    };
    auto on_data = [&](imap::Response& r) {
      if (r.data == imap::DataKind::Expunge) {
        std::map<std::uint32_t, std::uint32_t> shifted;
        for (const auto& [seq, uid] : seq_uid) {
          if (seq == r.number) gone(uid);
          if (seq != r.number) shifted.emplace(seq > r.number ? seq - 1 : seq, uid);
        }
        seq_uid = std::move(shifted);
        return;
      }
      if (r.data != imap::DataKind::Fetch) return;
      const imap::FetchData& fd = r.fetch;
      if (!fd.uid || f.gone.count(*fd.uid)) return;
      if (fd.header_is_nil()) return gone(*fd.uid);
      const std::string* header = fd.header();
      // A server may split one message's items over several answers, and may send a flag change
      // of another client's unasked: each field asked for is taken where it first comes, and an
      // answer with none of them leaves the UID as it was. A later answer does not overwrite the
      // first (a broken server repeating another message's header must not turn a change away).
      if (!header && !fd.size) return;
      seq_uid[fd.seq] = *fd.uid;
      Held& h = f.held[*fd.uid];
      if (header && !h.has_header) {
        h.has_header = true;
        h.message_id = read_message_id(*header);
      }
      if (fd.size && !h.size) h.size = fd.size;
    };
    const std::string set = format_uid_set(list, at, at + kReplayChunk);
    try {
      session.client.command("UID FETCH " + set + " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", on_data);
    } catch (const std::exception& e) {
      // Some of the UIDs went meanwhile: the answers that came still count, the rest are gone.
      if (!imap::is_expunge_issued(e)) throw;
    }
  }
  f.asked.insert(uids.begin(), uids.end());
}

CheckedTargets HeldCheck::check(ImapSession& session, const std::string& folder, const std::vector<Target>& targets) {
  CheckedTargets out;
  std::set<std::uint32_t> wanted;
  for (const Target& t : targets)
    if (is_checked(t)) wanted.insert(*t.uid);
  if (wanted.empty()) {
    out.kept = targets;
    return out;
  }
  auto [it, first] = folders_.try_emplace(folder);
  Folder& f = it->second;
  // The first question about the folder covers every queued change of it, this one among them.
  if (first) wanted.merge(queued_uids(folder));
  std::erase_if(wanted, [&](std::uint32_t uid) { return f.asked.count(uid) != 0; });
  if (!wanted.empty()) ask(session, f, wanted);

  for (const Target& t : targets) {
    if (!is_checked(t)) {
      out.kept.push_back(t);
      continue;
    }
    auto held = f.held.find(*t.uid);
    if (held == f.held.end()) {
      out.gone.push_back(t);
      continue;
    }
    // A target carries no bytes: without a Message-ID the size is all there is to go by. Without
    // MAILBOXID, a folder made anew whose messages under the old UIDs all keep their sizes reads
    // as unchanged to the folder's sync as well.
    const Held& h = held->second;
    const bool same = is_users_message(UserCopy{t.message_id, t.size, nullptr},
                                       ServerCopy{h.has_header ? h.message_id : std::nullopt, h.size});
    (same ? out.kept : out.other).push_back(t);
  }
  return out;
}

}  // namespace qs
