// "Another client" of a test IMAP server: a minimal blocking IMAP session that tests use to change
// a mailbox behind the back of the client under test (seed mail, set flags, expunge) and to read
// what the server holds afterwards. It is deliberately naive; it is not the client under test.
//
// Its tags start with kOtherClientTag, so the Dovecot fixture can leave its sessions out of what
// "the client sent". Thread rules: one thread at a time; movable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/line_stream.hpp"

namespace qs::test {

inline constexpr const char* kOtherClientTag = "QSFIX";

struct ImapReply {
  std::vector<std::string> untagged;  // "* ..." lines (literals inlined after a CRLF) and "+" lines
  std::string status;                 // the tagged line without its tag: "OK ...", "NO ...", "BAD ..."
  bool ok() const { return status.rfind("OK", 0) == 0; }
};

class ImapOtherClient {
 public:
  // Connects over plain TCP and signs in with LOGIN. Throws std::runtime_error on failure.
  static ImapOtherClient login(int port, const std::string& user, const std::string& password);

  // Runs one command (text after the tag, no line ending). Throws std::runtime_error unless the
  // server answers OK; try_command returns NO and BAD answers too.
  ImapReply command(const std::string& text);
  ImapReply try_command(const std::string& text);

  // APPENDs one message and returns its UID (from APPENDUID). `flags` like "\\Seen \\Flagged";
  // `internal_date` in IMAP form ("14-Dec-2026 05:21:31 +0000"), empty for now. A missing folder
  // is created first.
  uint32_t append(const std::string& folder, const std::string& raw_message, const std::string& flags = "",
                  const std::string& internal_date = "");
  void logout();

 private:
  explicit ImapOtherClient(LineStream stream) : stream_(std::move(stream)) {}
  std::string next_tag();
  ImapReply read_reply(const std::string& tag);

  LineStream stream_;
  int next_ = 1;
};

// An IMAP quoted string (folder names and the like, as they go on the wire).
std::string imap_quote(const std::string& text);

// True for an untagged OK without a response code: information only, which a server may send at
// any time (Dovecot's "* OK Still here" while idling, its progress notes in a long search). One
// with a code ("* OK [UIDVALIDITY 7] ...") carries data and is not such a line.
bool is_information_only(std::string_view line);

// The next line from an IMAP server that is not information only; nullopt when none comes within
// `timeout` (for every line read) or the stream ends. A test that expects a given next line reads
// it with this, so a keep-alive in between is not taken for the answer. Not for the greeting,
// which is an untagged OK itself.
std::optional<std::string> next_imap_line(LineStream& stream, std::chrono::milliseconds timeout = 10s);

}  // namespace qs::test
