// The IMAP client: tagged commands over one TlsStream, their answers read one response at a time
// (untagged data handed to the caller as it arrives, so a FETCH of a whole mailbox is never held
// in memory), and the commands the sync engine and the folder operations send.
//
// One owner thread at a time; another thread may only call abort_handle().abort() to stop a
// blocked read. Every command either returns or throws: ImapError for the server's refusals
// (NO / BAD), unreadable or unexpected answers, values that cannot be sent and a lost
// connection; net::NetError for socket and TLS failures and time-outs. After any failure other
// than a refusal the connection is in an unknown state and should be dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/imap/response.hpp"
#include "net/tls_stream.hpp"

namespace qs::imap {

struct SelectInfo {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uidvalidity;
  std::optional<std::uint32_t> uidnext;
  // The server's lasting name of the mailbox (OBJECTID): it survives renames, and a mailbox made
  // anew gets another one even where its UIDVALIDITY repeats. Absent when the server sends none.
  std::optional<std::string> mailbox_id;
  std::vector<std::string> flags;
  bool read_only = false;
};

enum class IdleWake { Changed, TimedOut };

class ImapClient {
 public:
  // A line longer than this, or a response (literals included) larger, is not read. A literal's
  // declared size is checked against them but allocated only as its bytes arrive.
  static constexpr size_t kMaxLine = 16 * 1024 * 1024;
  static constexpr size_t kMaxResponse = 1024ull * 1024 * 1024;
  static constexpr size_t kMaxLiteralsPerResponse = 4096;
  // The keep-alive line some servers send during IDLE; it does not end a cycle.
  static constexpr std::string_view kStillHere = "* OK Still here\r\n";

  explicit ImapClient(std::unique_ptr<net::TlsStream> stream);
  ImapClient(ImapClient&&) noexcept = default;
  ImapClient& operator=(ImapClient&&) noexcept = default;
  ~ImapClient();

  net::TlsStream& stream() { return *stream_; }
  // Limits each whole command (greeting, sign-in, IDLE start and end included) to `base` plus the
  // time its bytes take at kMinTransferRate, so a server that trickles an answer cannot hold the
  // caller for ever; each read and write keeps its own time-out as well. Zero (the start) sets none.
  void set_command_time_limit(std::chrono::milliseconds base) { command_limit_ = base; }
  static constexpr std::uint64_t kMinTransferRate = 16 * 1024;
  net::StreamAborter abort_handle() const { return stream_->abort_handle(); }

  // ---- framing ----
  // "a1", "a2", … per connection.
  std::string next_tag();
  void restart_tags() {
    counter_ = 0;
    sent_.clear();
    answered_.clear();
  }
  // Sends one line (CR LF added); a line holding CR or LF throws before anything is sent.
  void send_line(std::string_view line);
  // Reads one whole response, literals included. Unreadable answers throw ImapError (Parse).
  Response read_response();

  using DataHandler = std::function<void(Response&)>;
  // Sends `text` under a new tag and reads up to the tagged answer. Untagged responses before it
  // go to `on_data` in arrival order. Returns the tagged OK's text; NO and BAD throw.
  RespText command(std::string_view text, const DataHandler& on_data = {});
  // command() in two halves, so that more commands can be out at once: send_command() sends and
  // answers the tag, read_answer() reads up to that tag's answer as command() does. Untagged data
  // read meanwhile goes to the handler whatever command it answers (the server may mix the data of
  // commands that are out together). A tagged answer to another command out is kept for its own
  // read_answer().
  std::string send_command(std::string_view text);
  RespText read_answer(const std::string& tag, const DataHandler& on_data = {});

  // ---- connection ----
  // The server's first line, not examined.
  std::string read_greeting();
  // STARTTLS, then the handshake in place; the tag counter starts again at a1.
  void starttls(const net::TlsClientConfig& config, const std::string& server_name);
  std::vector<std::string> capability();
  void login(std::string_view user, std::string_view password);
  void authenticate_xoauth2(std::string_view user, std::string_view access_token);
  // LOGOUT, then the connection is closed whatever the answer (errors still throw).
  void logout();

  // ---- mailboxes ----
  std::vector<MailboxListEntry> list(std::string_view reference, std::string_view pattern);
  SelectInfo select(std::string_view mailbox);
  void create(std::string_view mailbox);
  void rename(std::string_view from, std::string_view to);
  void delete_mailbox(std::string_view mailbox);
  void subscribe(std::string_view mailbox);

  // ---- messages; `uid_set` is sent as given ("1:*", "9,7,4") ----
  // Calls `each` for every FETCH response as it arrives. An exception from `each` ends the
  // command at once (the connection must then be dropped).
  void uid_fetch(std::string_view uid_set, std::string_view items, const std::function<void(FetchData&)>& each);
  // uid_fetch() in two halves (see send_command()).
  std::string send_uid_fetch(std::string_view uid_set, std::string_view items);
  void read_uid_fetch(const std::string& tag, const std::function<void(FetchData&)>& each);
  // `criteria` is sent as given; quote text values with quote().
  std::vector<std::uint32_t> uid_search(std::string_view criteria);
  // `item` e.g. "+FLAGS.SILENT (\Seen)".
  void uid_store(std::string_view uid_set, std::string_view item);
  // COPY and MOVE answer the server's COPYUID (untagged or in the tagged OK), nullopt without one:
  // a source it leaves out did not go (another client expunged it meanwhile).
  std::optional<CopyUid> uid_copy(std::string_view uid_set, std::string_view mailbox);
  std::optional<CopyUid> uid_move(std::string_view uid_set, std::string_view mailbox);
  void uid_expunge(std::string_view uid_set);
  void expunge();
  // APPEND with a synchronising literal: the message goes out only after the server's "+". A NO or
  // BAD instead is a refusal, as after the message; any other first answer throws ImapError
  // (Append) "Could not append mail to mailbox".
  RespText append(std::string_view mailbox, const std::vector<std::string>& flags, std::string_view message);

  // ---- IDLE ----
  // Sends IDLE and waits for the continuation; a NO or BAD throws.
  void idle_start();
  // Waits up to `cycle` in all for a server line other than "* OK Still here" (any letter case);
  // keep-alive lines do not make the wait longer.
  IdleWake idle_wait(std::chrono::milliseconds cycle);
  // Sends DONE (unless the server already ended the IDLE) and reads to its tagged answer.
  void idle_done();

 private:
  struct Frame {
    std::string bytes;
    bool malformed = false;
    Response response;
  };
  // The command time limit, for as long as one command runs.
  class CommandClock;
  class FrameSource;
  // One response, parsed once as its lines and literals arrive; `first_line` when it is read already.
  Frame read_frame(std::string first_line = {});
  RespText finish(const std::string& tag, const DataHandler& on_data);
  [[noreturn]] void throw_tagged_failure(const Response& r);
  std::optional<CopyUid> copy_command(std::string_view verb, std::string_view uid_set, std::string_view mailbox);

  std::unique_ptr<net::TlsStream> stream_;
  std::uint32_t counter_ = 0;
  std::set<std::string> sent_;                // tags of send_command() not yet answered
  std::map<std::string, Response> answered_;  // their answers, read while waiting for another
  std::chrono::milliseconds command_limit_{0};
  std::string idle_tag_;
  bool idle_changed_early_ = false;
  bool idle_finished_ = false;
};

}  // namespace qs::imap
