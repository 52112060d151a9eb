// Reading a server's next line past what it may send at any time: a test that expects a given
// line must not take a keep-alive for it, nor skip a line that carries data.
#include <gtest/gtest.h>

#include "support/imap_other_client.hpp"
#include "support/line_stream.hpp"
#include "support/scripted_peer.hpp"

namespace qs::test {
namespace {

TEST(ImapLines, OnlyUntaggedOkWithoutCodeIsInformation) {
  struct Case {
    const char* name;
    const char* line;
    bool information;
  };
  const Case cases[] = {
      {"dovecot_keep_alive", "* OK Still here", true},
      {"any_case", "* ok still HERE", true},
      {"progress_note", "* OK Searched 76% of the mailbox, ETA 0:12", true},
      {"bare", "* OK", true},
      {"with_code", "* OK [UIDVALIDITY 7] UIDs valid", false},
      {"alert", "* OK [ALERT] Disk almost full", false},
      {"data", "* 1 EXISTS", false},
      {"fetch", "* 1 FETCH (FLAGS (\\Flagged))", false},
      {"tagged", "a1 OK done", false},
      {"continuation", "+ idling", false},
      {"other_word", "* OKAY", false},
      {"refusal", "* NO Mailbox is locked", false},
      {"bye", "* BYE Server shutting down", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_information_only(c.line), c.information) << c.name;
}

TEST(ImapLines, NextLineSkipsKeepAlivesButNotData) {
  ScriptedPeer peer;
  peer.server("* OK Still here")
      .server("* 1 EXISTS")
      .server("* OK Still here")
      .server("* OK Still here")
      .server("* OK [HIGHESTMODSEQ 9] Highest")
      .server("* OK Still here")
      .client_closes();
  peer.start();
  LineStream conn = LineStream::connect(peer.port());
  EXPECT_EQ(next_imap_line(conn), "* 1 EXISTS");
  EXPECT_EQ(next_imap_line(conn), "* OK [HIGHESTMODSEQ 9] Highest");
  EXPECT_EQ(next_imap_line(conn, std::chrono::milliseconds(200)), std::nullopt);
  conn.close();
  EXPECT_TRUE(peer.finish());
}

}  // namespace
}  // namespace qs::test
