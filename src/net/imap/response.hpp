// The server answers the IMAP client reads, as plain values: one Response per server response
// (a tagged completion, an untagged status or data line, or a continuation request).
// Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::imap {

enum class Status { Ok, No, Bad, PreAuth, Bye };

// "[NAME args]" of a status response; `name` upper-cased, `args` as sent (may be empty).
struct ResponseCode {
  std::string name;
  std::string args;
};

struct RespText {
  std::optional<ResponseCode> code;
  std::string text;
};

// One line of a LIST (or LSUB) answer.
struct MailboxListEntry {
  std::vector<std::string> attributes;   // as sent, e.g. "\HasNoChildren", "\Sent"
  std::optional<std::string> delimiter;  // absent for NIL
  std::string name;                      // as sent (modified UTF-7 on the wire)
};

// One BODY[section]<origin> item (RFC822 is stored as section "", RFC822.HEADER as "HEADER" and
// RFC822.TEXT as "TEXT").
struct BodySection {
  std::string section;  // the text between the brackets, as sent
  std::optional<std::uint32_t> origin;
  std::optional<std::string> data;  // absent for NIL
};

// The items of one FETCH response that the program reads; every one may be absent.
struct FetchData {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::uint64_t> size;         // RFC822.SIZE
  std::optional<std::string> internal_date;  // the date-time text as sent
  std::vector<BodySection> sections;

  // The whole message (BODY[] or RFC822), or null.
  const std::string* body() const;
  // A header section (BODY[HEADER], BODY[HEADER.FIELDS (…)] or RFC822.HEADER), or null.
  const std::string* header() const;
  // Whether a header section came as NIL: the message was expunged by another client's hand.
  bool header_is_nil() const;
};

enum class ResponseKind { Tagged, Untagged, Continuation };

// Which untagged data a response carries (None for status responses and continuations).
enum class DataKind { None, Capability, List, Lsub, Flags, Search, Exists, Recent, Expunge, Fetch, Other };

struct Response {
  ResponseKind kind = ResponseKind::Untagged;
  std::string tag;               // tagged responses only
  std::optional<Status> status;  // tagged and untagged status responses
  RespText text;                 // status responses; the text of a continuation

  DataKind data = DataKind::None;
  std::uint32_t number = 0;            // EXISTS, RECENT, EXPUNGE
  std::vector<std::string> atoms;      // CAPABILITY names, FLAGS
  std::vector<std::uint32_t> numbers;  // SEARCH
  MailboxListEntry mailbox;            // LIST, LSUB
  FetchData fetch;                     // FETCH
  std::string other_name;              // the keyword of Other data, upper-cased
};

// A UID set as a server sends it ("1:3,7"), kept as ranges: a set may name billions of UIDs.
struct UidRanges {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // first <= last
  bool contains(std::uint32_t uid) const;
};

// The COPYUID code of a COPY or MOVE answer: the source UIDs that went, and their new UIDs.
struct CopyUid {
  std::uint32_t uidvalidity = 0;
  UidRanges source;
  UidRanges dest;
};

// COPYUID's arguments ("9 1:3 4:6"), or nullopt when `code` is not a readable COPYUID.
std::optional<CopyUid> read_copyuid(const ResponseCode& code);

// An INTERNALDATE text ("17-Jul-1996 02:44:25 -0700") as Unix seconds, or nullopt when it is not
// one.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

}  // namespace qs::imap
