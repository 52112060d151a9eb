// The Dovecot fixture: its TLS ports verify against the test CA, seeded mail and other-client
// changes reach a session, and what a client sent can be read back per connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/dovecot.hpp"
#include "support/imap_other_client.hpp"
#include "support/line_stream.hpp"

namespace qs::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFirst = "From: a@example.org\r\nSubject: one\r\n\r\nfirst body\r\n";
const std::string kSecond = "From: b@example.org\r\nSubject: two\r\n\r\n.leading dot\r\nFrom the start\r\n";

// Reads until the tagged answer; returns every line read.
std::vector<std::string> until_tagged(LineStream& conn, const std::string& tag) {
  std::vector<std::string> lines;
  while (auto line = conn.read_line()) {
    lines.push_back(*line);
    if (line->rfind(tag + " ", 0) == 0) return lines;
  }
  ADD_FAILURE() << "no answer for " << tag;
  return lines;
}

TEST(Dovecot, StartTlsSessionIsRecordedWithItsPreLoginLines) {
  Dovecot imap({.users = {{"alice", "secret"}, {"bob", "other"}}});
  imap.seed("alice", "INBOX", {kFirst, kSecond});

  LineStream conn = LineStream::connect(imap.plain_port());
  EXPECT_THAT(conn.read_line().value_or(""), HasSubstr("STARTTLS"));
  conn.write("a1 STARTTLS\r\n");
  EXPECT_THAT(conn.read_line().value_or(""), HasSubstr("a1 OK"));
  conn.start_tls_client("localhost");
  conn.write("a2 LOGIN alice secret\r\n");
  EXPECT_THAT(until_tagged(conn, "a2").back(), HasSubstr("a2 OK"));
  conn.write("a3 SELECT INBOX\r\n");
  EXPECT_THAT(until_tagged(conn, "a3"), Contains("* 2 EXISTS"));
  conn.write("a4 LOGOUT\r\n");
  until_tagged(conn, "a4");

  // The seeding session is the fixture's own and is left out; LOGIN went inside TLS before
  // sign-in, where the server's log cannot read it.
  std::vector<ImapConnection> all = imap.connections();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].user, "alice");
  EXPECT_TRUE(all[0].tls);
  EXPECT_TRUE(all[0].signed_in);
  EXPECT_THAT(all[0].lines, ElementsAre("a1 STARTTLS", "a3 SELECT INBOX", "a4 LOGOUT"));
  EXPECT_THAT(imap.client_lines("bob"), ElementsAre());
}

TEST(Dovecot, ImplicitTlsSessionSeesAnotherClientsChangesWhileIdling) {
  Dovecot imap({.users = {{"alice", "secret"}}});
  LineStream conn = LineStream::connect(imap.tls_port());
  conn.start_tls_client("127.0.0.1");
  EXPECT_THAT(conn.read_line().value_or(""), HasSubstr("* OK"));
  conn.write("b1 LOGIN alice secret\r\nb2 SELECT INBOX\r\n");
  until_tagged(conn, "b2");
  conn.write("b3 IDLE\r\n");
  EXPECT_EQ(next_imap_line(conn), "+ idling");
  ASSERT_TRUE(imap.wait_for_client_line("alice", "b3 IDLE"));

  // Dovecot's keep-alive ("* OK Still here") may come between any two of these lines.
  std::vector<uint32_t> uids = imap.seed("alice", "INBOX", {kFirst});
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(next_imap_line(conn), "* 1 EXISTS");
  imap.set_flags("alice", "INBOX", uids, "\\Flagged");
  std::string line = next_imap_line(conn).value_or("");
  while (line == "* 1 RECENT") line = next_imap_line(conn).value_or("");
  EXPECT_THAT(line, HasSubstr("\\Flagged"));
  conn.write("DONE\r\nb4 LOGOUT\r\n");
  until_tagged(conn, "b4");

  std::vector<ImapConnection> all = imap.connections();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].tls);
  EXPECT_THAT(all[0].lines, ElementsAre("b2 SELECT INBOX", "b3 IDLE", "DONE", "b4 LOGOUT"));
}

TEST(Dovecot, MailboxChangesAsAnotherClientMakesThem) {
  Dovecot imap({.users = {{"alice", "secret"}}});
  std::vector<uint32_t> uids = imap.seed("alice", "Lists.rust", {kFirst, kSecond, kFirst}, "\\Seen");
  ASSERT_THAT(uids, ElementsAre(1, 2, 3));
  EXPECT_EQ(imap.message("alice", "Lists.rust", 2), kSecond);
  EXPECT_EQ(imap.flags("alice", "Lists.rust", 2), "\\Seen");

  imap.set_flags("alice", "Lists.rust", {2}, "\\Seen", false);
  imap.set_flags("alice", "Lists.rust", {2, 3}, "\\Answered $Forwarded");
  EXPECT_EQ(imap.flags("alice", "Lists.rust", 2), "\\Answered $Forwarded");
  EXPECT_EQ(imap.flags("alice", "Lists.rust", 1), "\\Seen");
  imap.expunge("alice", "Lists.rust", {1, 3});
  EXPECT_THAT(imap.uids("alice", "Lists.rust"), ElementsAre(2));
  EXPECT_THAT(imap.folders("alice"), Contains("Lists.rust"));
  EXPECT_THAT(imap.connections(), ElementsAre());
  // doveadm works on the same instance: a new UIDVALIDITY is what the next session sees.
  imap.doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", "77", "Lists.rust"});
  ImapReply examine = imap.other_client("alice").command("EXAMINE Lists.rust");
  EXPECT_THAT(examine.untagged, Contains("* OK [UIDVALIDITY 77] UIDs valid"));
}

// LIST answers for each folder layout the options can give.
TEST(Dovecot, FolderLayoutsFollowTheOptions) {
  struct Case {
    const char* name;
    std::vector<MailboxSpec> mailboxes;
    std::string separator;
    std::vector<std::string> expected;  // LIST lines that must be there
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"special-use flags",
       standard_mailboxes(),
       "",
       {"* LIST (\\HasNoChildren \\Sent) \".\" Sent", "* LIST (\\HasNoChildren \\Archive) \".\" Archive",
        "* LIST (\\HasNoChildren \\Drafts) \".\" Drafts"},
       {}},
      {"names only",
       standard_mailboxes(false),
       "/",
       {"* LIST (\\HasNoChildren) \"/\" Sent", "* LIST (\\HasNoChildren) \"/\" Junk"},
       {"\\Sent"}},
      {"inbox only", {}, "", {"* LIST (\\HasNoChildren) \".\" INBOX"}, {"Sent", "Drafts"}},
      {"a name of the client's own",
       {{"Sent Items", "\\Sent"}},
       "",
       {"* LIST (\\HasNoChildren \\Sent) \".\" \"Sent Items\""},
       {"Drafts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dovecot imap({.users = {{"alice", "secret"}}, .mailboxes = c.mailboxes, .separator = c.separator});
    ImapOtherClient other = imap.other_client("alice");
    ImapReply list = other.command("LIST \"\" \"*\"");
    std::string all;
    for (const std::string& line : list.untagged) all += line + "\n";
    for (const std::string& want : c.expected) EXPECT_THAT(list.untagged, Contains(want)) << all;
    for (const std::string& not_want : c.absent) EXPECT_THAT(all, Not(HasSubstr(not_want)));
  }
}

TEST(Dovecot, ReducedCapabilitiesLeaveOutOnlyWhatWasAsked) {
  Dovecot full({.users = {{"alice", "secret"}}});
  Dovecot reduced({.users = {{"alice", "secret"}}, .without_capabilities = {"MOVE", "IDLE"}});
  std::string caps = full.capabilities();
  // Our list of Dovecot's own capabilities must still be what Dovecot says without it.
  std::string expected;
  std::istringstream words(caps);
  for (std::string w; words >> w;)
    if (w != "MOVE" && w != "IDLE") expected += (expected.empty() ? "" : " ") + w;
  EXPECT_THAT(caps, HasSubstr(" MOVE "));
  EXPECT_THAT(caps, HasSubstr(" IDLE "));
  EXPECT_EQ(reduced.capabilities(), expected);
}

TEST(Dovecot, FailedSignInIsAnsweredAtOnceAndRecorded) {
  Dovecot imap({.users = {{"alice", "secret"}}});
  for (int attempt = 0; attempt < 3; ++attempt) {
    LineStream conn = LineStream::connect(imap.plain_port());
    conn.read_line();
    conn.write("c1 LOGIN alice wrong\r\n");
    // Without the fixture's settings the second and third would wait 4-15 s each.
    EXPECT_THAT(conn.read_line(std::chrono::seconds(3)).value_or("(no answer in 3 s)"),
                HasSubstr("c1 NO [AUTHENTICATIONFAILED]"));
  }
  ASSERT_TRUE(imap.wait_for_client_line("alice", "c1 LOGIN alice wrong"));
  std::vector<ImapConnection> all = imap.connections();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].signed_in);
  EXPECT_FALSE(all[0].tls);
  EXPECT_THAT(all[0].lines, ElementsAre("c1 LOGIN alice wrong"));
}

}  // namespace
}  // namespace qs::test
