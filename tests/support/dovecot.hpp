// A real Dovecot IMAP server for one test, on 127.0.0.1 with ports of its own.
//
//   qs::test::Dovecot imap({.users = {{"alice", "secret"}}});
//   imap.plain_port();   // STARTTLS offered; LOGIN allowed without TLS too
//   imap.tls_port();     // implicit TLS
//   imap.seed("alice", "INBOX", {raw1, raw2});            // as another client would APPEND them
//   ...run the client under test...
//   EXPECT_THAT(imap.client_lines("alice"), Contains("a1 STARTTLS"));
//
// Each instance has its own directory (config, Maildirs, logs, sockets), starts in the
// constructor once its ports answer, and is killed (with every process it forked) in the
// destructor, so parallel test processes never share anything. The test CA's server
// certificate is used unless the options name another one (TestCa::untrusted(), wrong_host()).
//
// What the client sent is read back from Dovecot's raw logs: the lines of each connection before
// sign-in up to STARTTLS, and every line after sign-in (TLS or not). What goes inside TLS before
// sign-in (LOGIN or AUTHENTICATE after STARTTLS, everything on the implicit-TLS port) is not
// readable; the connection still shows who signed in and whether over TLS. A connection whose
// sign-in failed shows its user once it has closed. Dovecot logs the LOGIN command as method
// "PLAIN". For conversations that need every byte, use ScriptedPeer.
//
// Anything else goes through doveadm(), e.g. a new UIDVALIDITY:
//   imap.doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", "77", "INBOX"});
//
// Needs root (tests run as root): Dovecot's master runs as root and the mail processes as
// "nobody". Thread rules: one test thread uses an instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/imap_other_client.hpp"
#include "support/mail_user.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace qs::test {

// A folder every user has from the first sign-in, with an optional special-use flag.
struct MailboxSpec {
  std::string name;
  std::string special_use;  // "\\Drafts", "\\Sent", "\\Trash", "\\Junk", "\\Archive", … or ""
};
// Drafts, Sent, Trash, Junk, Archive; flagged with their special use unless with_flags is false
// (a server where the client must go by names alone).
std::vector<MailboxSpec> standard_mailboxes(bool with_flags = true);

struct DovecotOptions {
  std::vector<MailUser> users;
  std::vector<MailboxSpec> mailboxes = standard_mailboxes();  // {} for INBOX only
  // Capabilities to leave out of what the server advertises (e.g. {"MOVE", "IDLE"}). Dovecot still
  // runs the commands; only a client that trusts the list changes what it sends.
  std::vector<std::string> without_capabilities;
  std::string separator;          // hierarchy separator; empty for Dovecot's default "."
  std::string prefix;             // namespace prefix, e.g. "INBOX." (every folder then lies below INBOX)
  std::optional<CertFiles> cert;  // default: TestCa::instance().server()
  // Off for benchmarks: the raw logs hold every byte the server sends, written to the same disk.
  // Without them client_lines() and connections() see nothing after sign-in.
  bool rawlog = true;
};

// One connection as the server saw it.
struct ImapConnection {
  std::string user;    // the user it signed in as (or tried to); empty when it never tried
  std::string method;  // "PLAIN", "LOGIN", … as Dovecot logged it; empty when unknown
  bool tls = false;    // the sign-in went over TLS
  bool signed_in = false;
  std::vector<std::string> lines;  // what the client sent, without line endings, in order
};
// So that failed expectations show the connection, not its bytes.
void PrintTo(const ImapConnection& c, std::ostream* os);

class Dovecot {
 public:
  explicit Dovecot(DovecotOptions options);
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  int plain_port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }
  // Post-login capability list as advertised (after without_capabilities).
  std::string capabilities() const;

  // --- the mailbox as another client changes and sees it (these sessions are not in the
  // client lines below). Folder names go as on the wire (modified UTF-7 for non-ASCII).
  ImapOtherClient other_client(const std::string& user) const;
  // APPENDs the messages in order and returns their UIDs; the folder is created when missing.
  std::vector<uint32_t> seed(const std::string& user, const std::string& folder,
                             const std::vector<std::string>& raw_messages, const std::string& flags = "") const;
  void create_folder(const std::string& user, const std::string& folder) const;
  // Adds (or with add = false removes) flags such as "\\Seen \\Flagged" on the given UIDs.
  void set_flags(const std::string& user, const std::string& folder, const std::vector<uint32_t>& uids,
                 const std::string& flags, bool add = true) const;
  // Marks the UIDs deleted and expunges exactly them.
  void expunge(const std::string& user, const std::string& folder, const std::vector<uint32_t>& uids) const;
  std::vector<uint32_t> uids(const std::string& user, const std::string& folder) const;
  // The flags of one message as the server lists them, e.g. "\\Seen \\Flagged" (no \\Recent).
  std::string flags(const std::string& user, const std::string& folder, uint32_t uid) const;
  // The full raw message.
  std::string message(const std::string& user, const std::string& folder, uint32_t uid) const;
  // Every message of the folder with its UID, in UID order, read in one command: a listing that
  // another session changes meanwhile is read whole either before or after the change.
  std::vector<std::pair<uint32_t, std::string>> messages(const std::string& user, const std::string& folder) const;
  // Folder names as LIST returns them.
  std::vector<std::string> folders(const std::string& user) const;
  // Runs doveadm against this instance ("-c <config>" is added), returns its stdout.
  std::string doveadm(const std::vector<std::string>& args, const std::string& input = "") const;
  // Ends every session of `user` and returns once each has closed its connection: a kick only
  // signals them, and a busy server may answer a few more commands first.
  void kick(const std::string& user) const;

  // --- what clients sent
  // Every connection so far, oldest first, without the fixture's own sessions.
  std::vector<ImapConnection> connections() const;
  // The lines of all connections of `user`, one connection after the other, oldest first.
  std::vector<std::string> client_lines(const std::string& user) const;
  // Waits until some line of `user`'s connections matches the regular expression (whole line).
  bool wait_for_client_line(const std::string& user, const std::string& regex,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Dovecot's own log, for failure messages.
  std::string log() const;

 private:
  void write_config();
  bool start_once(std::string* why);
  const std::string& password_of(const std::string& user) const;

  DovecotOptions options_;
  TempDir dir_;
  int plain_port_ = 0;
  int tls_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qs::test
