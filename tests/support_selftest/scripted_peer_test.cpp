// The scripted peer holds the client to the written conversation and says where it left it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/line_stream.hpp"
#include "support/scripted_peer.hpp"

namespace qs::test {
namespace {

TEST(ScriptedPeer, AnswersWithTheClientsOwnTag) {
  ScriptedPeer peer;
  peer.server("* OK ready")
      .client("{tag} LOGIN {any}")
      .server("{tag} OK signed in")
      .client_matches(R"({tag} SELECT "?INBOX"?)")
      .server("* 3 EXISTS")
      .server("{tag} OK [READ-WRITE] done")
      .client("{tag} APPEND Drafts {5+}")
      .client_bytes("hello\r\n")
      .server("{tag} OK appended")
      .client_closes();
  peer.start();

  LineStream conn = LineStream::connect(peer.port());
  EXPECT_EQ(conn.read_line(), "* OK ready");
  conn.write("x17 LOGIN alice \"pw\"\r\n");
  EXPECT_EQ(conn.read_line(), "x17 OK signed in");
  conn.write("x18 SELECT \"INBOX\"\r\n");
  EXPECT_EQ(conn.read_line(), "* 3 EXISTS");
  EXPECT_EQ(conn.read_line(), "x18 OK [READ-WRITE] done");
  conn.write("A.9 APPEND Drafts {5+}\r\nhello\r\n");
  EXPECT_EQ(conn.read_line(), "A.9 OK appended");
  conn.close();
  EXPECT_TRUE(peer.finish());
}

TEST(ScriptedPeer, ReportsTheStepTheClientLeft) {
  ScriptedPeer peer;
  peer.server("220 hi").client("EHLO {any}").server("250 ok").client("MAIL FROM:<a@example.org>");
  peer.start();
  LineStream conn = LineStream::connect(peer.port());
  EXPECT_EQ(conn.read_line(), "220 hi");
  conn.write("EHLO me\r\nRCPT TO:<b@example.org>\r\n");
  EXPECT_EQ(conn.read_line(), "250 ok");
  ::testing::AssertionResult result = peer.finish();
  EXPECT_FALSE(result);
  std::string message = result.message();
  EXPECT_NE(message.find("step 4 (MAIL FROM:<a@example.org>): client sent \"RCPT TO:<b@example.org>\""),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("C: EHLO me"), std::string::npos) << message;
}

TEST(ScriptedPeer, DropsMidDataAndTakesTheNextConnection) {
  ScriptedPeer peer;
  peer.server("354 go ahead")
      .client("Subject: one")
      .drop()
      .next_connection()
      .server("220 again")
      .client_until(".")
      .server("250 queued")
      .hang_up();
  peer.start();

  LineStream first = LineStream::connect(peer.port());
  EXPECT_EQ(first.read_line(), "354 go ahead");
  first.write("Subject: one\r\n");
  EXPECT_TRUE(first.wait_closed());

  LineStream second = LineStream::connect(peer.port());
  EXPECT_EQ(second.read_line(), "220 again");
  second.write("Subject: two\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(second.read_line(), "250 queued");
  EXPECT_TRUE(second.wait_closed());
  EXPECT_TRUE(peer.finish());
  std::vector<std::string> t = peer.transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "-- server reset the connection"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "C: body"), t.end());
}

// A test that forgets finish() must not pass over a conversation that went wrong.
TEST(ScriptedPeer, ComplainsWhenNobodyLooksAtAFailedScript) {
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPeer peer;
        peer.client("HELLO");
        peer.start();
        LineStream conn = LineStream::connect(peer.port());
        conn.write("GOODBYE\r\n");
        conn.wait_closed();
      },
      "client sent \"GOODBYE\"");
}

}  // namespace
}  // namespace qs::test
