// Pre-filling a compose window from a stored message: a reply, a reply to all, a forward, or a
// saved draft reopened. Holds the subject prefixes, the quote and forward blocks with their exact
// texts, the recipients of a reply, the threading ids, and the JSON form of the prepared draft.
//
// The pieces that touch the disk and the store (staging, preparing from a stored message) are in
// mail/reply_prepare.hpp.
//
// Pure functions (format_quote_date also reads the computer's time zone, afresh on each call); any
// thread, any number at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/attach_in.hpp"
#include "content/mime.hpp"

namespace qs {

// What a compose window starts from: the fields of a DraftInput, except that the account may be
// unknown (a new message opened without one).
struct PreparedDraft {
  std::optional<std::int64_t> account_id;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::vector<AttachIn> attachments;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::optional<std::int64_t> reply_to_id;
  std::optional<std::int64_t> draft_id;

  bool operator==(const PreparedDraft&) const = default;
};

// The compose modes a window asks for; any text that names none of them is a reply.
enum class ComposeMode { NewMessage, Reply, ReplyAll, Forward, Draft };
ComposeMode compose_mode_from_text(std::string_view mode);

// ---- Subjects -------------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 1> kReplyPrefixes = {"re:"};
inline constexpr std::array<std::string_view, 2> kForwardPrefixes = {"fwd:", "fw:"};

// The subject trimmed of Unicode white space, then, as long as its lower-cased form begins with one
// of `prefixes` (the first in list order wins), that prefix and the white space after it removed.
std::string strip_subject_prefixes(std::string_view subject, std::span<const std::string_view> prefixes);
// The message's Subject trimmed of Unicode white space; empty when it has none.
std::string trimmed_subject(const ParsedMessage& message);
// "Re: " and "Fwd: " in front of the subject stripped of the earlier prefixes of their kind.
std::string reply_subject(std::string_view subject);
std::string forward_subject(std::string_view subject);

// ---- Quote and forward blocks ---------------------------------------------------------------------

// "Sun, 3 Mar 2024 at 09:05" in the computer's time zone (English names whatever the locale); empty
// when the instant lies outside the calendar's range (the years -262144 to 262143). Years outside
// 0..9999 carry a sign: "-0001", "+10000".
std::string format_quote_date(std::int64_t unix_seconds);

// "Name <addr>", or the bare address when the name is empty.
std::string format_mailbox(const Mailbox& mailbox);

// "&", "<" and ">" escaped; double quotes stay (the quote and forward blocks only; display HTML
// uses the wider escape of the renderer).
std::string escape_html_text(std::string_view text);

inline constexpr std::string_view kForwardBlockStart =
    "<div><br></div><div><br></div><div>---------- Forwarded message ----------</div><div>";
inline constexpr std::string_view kForwardBlockEnd = "</div><div><br></div>";
std::string start_forward_block();

// The whole body of a reply: the "On {date}, {sender} wrote:" line over a blockquote holding the
// message's compose-mode HTML, unescaped. `from` is the message's From list (its first entry names
// the sender; none gives an empty sender).
std::string reply_quote_html(std::int64_t date, const std::vector<Mailbox>& from, std::string_view message_html);

// The forward header block (From, Date, Subject, To, and Cc only when there is any) followed by the
// message's compose-mode HTML. `subject` is the message's own subject, trimmed.
std::string forward_html(const ParsedMessage& message, std::string_view subject, std::int64_t date,
                         std::string_view message_html);

// ---- Recipients and threading ---------------------------------------------------------------------

// True when every address of the list, lower-cased, is `account_address` (already lower-cased);
// also for an empty list.
bool contains_address(const std::vector<Mailbox>& list, std::string_view account_address);

// The source entries, in order, whose lower-cased address is not `account_address` and whose
// address matches no address of `chosen` ignoring ASCII case. Entries repeated within the source
// all pass: `chosen` does not grow during the walk.
std::vector<Mailbox> collect_other_mailboxes(const std::vector<Mailbox>& source, std::string_view account_address,
                                             const std::vector<Mailbox>& chosen);

struct ReplyRecipients {
  std::vector<Mailbox> to;
  std::vector<Mailbox> cc;
};
// Whom a reply goes to. `folder_role` is the role of the message's folder; `account_email` the
// account's address as stored (lower-cased here). A message of one's own (in "sent", or whose
// reply target is only the account's address) is answered to its To list (and, replying to all,
// its Cc list) unchanged; otherwise the reply target (Reply-To, else From), and for a reply to all
// the other To and Cc addresses without the account's own and without repeats.
ReplyRecipients reply_recipients(const ParsedMessage& message, std::string_view folder_role,
                                 std::string_view account_email, bool reply_all);

struct ThreadIds {
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
};
// A reply answers the message's Message-ID; its References are the message's own followed by that
// id, joined by single spaces. Nulls where there is nothing.
ThreadIds reply_thread_ids(const ParsedMessage& message);
// A reopened draft keeps its first In-Reply-To id and its References.
ThreadIds draft_thread_ids(const ParsedMessage& message);

// ---- Preparation ----------------------------------------------------------------------------------

// The stored message a draft is prepared from.
struct ComposeSource {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string_view folder_role;
  std::string_view account_email;
  const ParsedMessage& message;
  std::string_view message_html;  // the message rendered in compose mode
};

// The draft of a new message: the given account and recipients, nothing else.
PreparedDraft empty_draft(std::optional<std::int64_t> account_id, std::optional<std::string> to);

// A reply (to all): recipients, "Re: " subject, the quote, the thread ids and reply_to_id.
PreparedDraft prepare_reply(const ComposeSource& source, bool reply_all);

// ---- JSON -----------------------------------------------------------------------------------------

// `key`: the number, or null when absent.
void put_json_number(nlohmann::ordered_json& out, const char* key, std::optional<std::int64_t> value);
// "attachments": [{path, name, size}, ...].
void put_json_attachments(nlohmann::ordered_json& out, const std::vector<AttachIn>& attachments);
// The 11 members in record order, as both the page and the remote interface read them.
nlohmann::ordered_json prepared_draft_to_json(const PreparedDraft& draft);

}  // namespace qs
