#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/imap/client.hpp"
#include "net/imap/command.hpp"
#include "net/imap/error.hpp"
#include "net/texts.hpp"
#include "support/alloc_count.hpp"
#include "support/scripted_peer.hpp"
#include "util/text.hpp"

namespace qs::imap {
namespace {

using test::ScriptedPeer;

// Runs `f` and answers the ImapError it throws (fails the test when it throws none).
template <class F>
ImapError imap_error_of(F&& f) {
  try {
    f();
  } catch (const ImapError& e) {
    return e;
  }
  ADD_FAILURE() << "no ImapError thrown";
  return ImapError(ImapError::Kind::Parse, "");
}

TEST(ImapQuoting, QuotesAndRefusesLineBreaks) {
  struct Case {
    const char* name;
    std::string value;
    std::string quoted;  // empty: refused
    std::string error;
  } cases[] = {
      {"plain", "alice", "\"alice\"", ""},
      {"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", ""},
      {"empty", "", "\"\"", ""},
      {"utf8", "pässwörd", "\"pässwörd\"", ""},
      {"cr", "pass\rword", "", "Invalid character in input: '\\r'"},
      {"lf", "pass\nword", "", "Invalid character in input: '\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.quoted.empty()) {
      auto e = imap_error_of([&] { quote(c.value); });
      EXPECT_EQ(e.kind(), ImapError::Kind::Input);
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_FALSE(e.is_refusal());
    } else {
      EXPECT_EQ(quote(c.value), c.quoted);
    }
  }
  EXPECT_EQ(list_pattern("*"), "*");
  EXPECT_EQ(list_pattern("INBOX.%"), "INBOX.%");
  EXPECT_EQ(list_pattern("My Folder"), "\"My Folder\"");
}

TEST(ImapClient, TagsCountUpAndLoginQuotes) {
  ScriptedPeer peer;
  peer.server_raw("* OK ready\r\n")
      .client("a1 LOGIN \"a\\\"b\\\\c\" \"p w\"")
      .server_raw("* CAPABILITY IMAP4rev1 IDLE\r\na1 OK [CAPABILITY IMAP4rev1] Logged in\r\n")
      .client("a2 CAPABILITY")
      .server_raw("* CAPABILITY IMAP4rev1 IDLE MOVE\r\na2 OK done\r\n")
      .client("a3 LOGOUT")
      .server_raw("* BYE bye\r\na3 OK Logout completed.\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  EXPECT_EQ(c.read_greeting(), "* OK ready\r\n");
  c.login("a\"b\\c", "p w");
  EXPECT_EQ(c.capability(), (std::vector<std::string>{"IMAP4rev1", "IDLE", "MOVE"}));
  c.logout();
  EXPECT_TRUE(peer.finish());
}

// Two fetches out at once: the server may mix their data and answer the second first. Each answer
// reaches its own read (a refusal included), the data goes to whichever read is running, and a
// tagged answer to no command out is refused.
TEST(ImapClient, AnswersToCommandsOutTogetherReachTheirOwnRead) {
  ScriptedPeer peer;
  peer.client("a1 UID FETCH 2 (UID)")
      .client("a2 UID FETCH 1 (UID)")
      .server_raw("* 2 FETCH (UID 2)\r\n* 1 FETCH (UID 1)\r\na2 NO gone\r\na1 OK done\r\n")
      .client("a3 NOOP")
      .server_raw("a9 OK stray\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  const std::string first = c.send_uid_fetch("2", "(UID)");
  const std::string second = c.send_uid_fetch("1", "(UID)");
  std::vector<std::uint32_t> seen;
  c.read_uid_fetch(first, [&](FetchData& f) { seen.push_back(f.uid.value_or(0)); });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 1}));
  auto refused = imap_error_of([&] { c.read_uid_fetch(second, [](FetchData&) {}); });
  EXPECT_EQ(std::string(refused.what()), "No Response: gone");
  auto stray = imap_error_of([&] { c.command("NOOP"); });
  EXPECT_EQ(stray.kind(), ImapError::Kind::Unexpected);
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, LineBreakInPasswordSendsNothing) {
  ScriptedPeer peer;
  peer.client_silent(std::chrono::milliseconds(200));
  peer.start();
  ImapClient c(peer.client_stream());
  auto e = imap_error_of([&] { c.login("alice", "sec\r\nA2 DELETE INBOX"); });
  EXPECT_EQ(std::string(e.what()), "Invalid character in input: '\\r'");
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, TaggedFailuresCarryTheServersText) {
  struct Case {
    const char* name;
    std::string answer;
    ImapError::Kind kind;
    std::string text;
  } cases[] = {
      {"no", "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ImapError::Kind::No,
       "No Response: Authentication failed."},
      {"no_without_text", "a1 NO\r\n", ImapError::Kind::No, "No Response: no explanation given"},
      {"bad", "a1 BAD Error in IMAP command LOGIN: x\r\n", ImapError::Kind::Bad,
       "Bad Response: Error in IMAP command LOGIN: x"},
      {"bad_code_only", "a1 BAD [PARSE]\r\n", ImapError::Kind::Bad, "Bad Response: no explanation given"},
      {"invalid_utf8_text", "a1 NO caf\xE9\r\n", ImapError::Kind::No, "No Response: caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 LOGIN \"u\" \"p\"").server_raw(c.answer);
    peer.start();
    ImapClient client(peer.client_stream());
    auto e = imap_error_of([&] { client.login("u", "p"); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_TRUE(e.is_refusal());
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_TRUE(is_valid_utf8(e.what()));
    EXPECT_TRUE(peer.finish());
  }
}

TEST(ImapClient, ConnectionFailuresAreNotRefusals) {
  struct Case {
    const char* name;
    std::string answer;  // then the server hangs up
    ImapError::Kind kind;
    std::string text;
  } cases[] = {
      {"closed_at_once", "", ImapError::Kind::ConnectionLost, "Connection Lost"},
      {"bye_then_closed", "* BYE Server shutting down\r\n", ImapError::Kind::ConnectionLost, "Connection Lost"},
      {"closed_mid_literal", "* 1 FETCH (BODY[] {100}\r\nabc", ImapError::Kind::ConnectionLost, "Connection Lost"},
      {"unexpected_tag", "a7 OK stale\r\n", ImapError::Kind::Unexpected, "Unexpected response tag: a7"},
      {"continuation", "+ go on\r\n", ImapError::Kind::Unexpected, "Encountered unexpected parse response"},
      {"malformed_tagged", "a1 OK [UNCLOSED\r\n", ImapError::Kind::Parse, "Unable to parse status response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 SELECT \"INBOX\"");
    if (!c.answer.empty()) peer.server_raw(c.answer);
    peer.hang_up();
    peer.start();
    ImapClient client(peer.client_stream());
    auto e = imap_error_of([&] { client.select("INBOX"); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_FALSE(e.is_refusal());
    EXPECT_EQ(std::string(e.what()), c.text);
    peer.finish();
  }
}

TEST(ImapClient, UnreadableUntaggedLineFailsTheCommandButKeepsStep) {
  ScriptedPeer peer;
  peer.client("a1 UID FETCH 1:* (UID FLAGS)")
      .server_raw("* 1 FETCH (UID 5 FLAGS ())\r\n* 2 FETCH (UID x)\r\n* 3 FETCH (UID 7 FLAGS ())\r\na1 OK done\r\n")
      .client("a2 NOOP")
      .server_raw("a2 OK fine\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  std::vector<std::uint32_t> uids;
  auto e = imap_error_of([&] { c.uid_fetch("1:*", "(UID FLAGS)", [&](FetchData& f) { uids.push_back(*f.uid); }); });
  EXPECT_EQ(std::string(e.what()), "Unable to parse status response");
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{5, 7}));
  EXPECT_NO_THROW(c.command("NOOP"));
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, FetchStreamsEachAnswerAmongOtherUntaggedData) {
  ScriptedPeer peer;
  peer.client("a1 UID FETCH 3,9 (UID FLAGS INTERNALDATE BODY.PEEK[])")
      .server_trickle(
          "* 1 FETCH (UID 3 FLAGS (\\Seen) INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" BODY[] {9}\r\nA: b\r\n\r\nx)\r\n"
          "* 4 EXISTS\r\n"
          "* 2 FETCH (BODY[] {0}\r\n FLAGS () UID 9)\r\n"
          "* 1 EXPUNGE\r\n"
          "a1 OK Fetch completed.\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  std::vector<FetchData> got;
  c.uid_fetch("3,9", "(UID FLAGS INTERNALDATE BODY.PEEK[])", [&](FetchData& f) { got.push_back(std::move(f)); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].uid, 3u);
  EXPECT_EQ(*got[0].body(), "A: b\r\n\r\nx");
  EXPECT_EQ(parse_internal_date(*got[0].internal_date), 1704067200);
  EXPECT_EQ(got[1].uid, 9u);
  EXPECT_EQ(*got[1].body(), "");
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, SelectListAndSearch) {
  ScriptedPeer peer;
  peer.client("a1 LIST \"\" *")
      .server_raw(
          "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" {5}\r\nBin/X\r\n"
          "* LIST (\\Noselect) NIL \"Shared\"\r\na1 OK List completed.\r\n")
      .client("a2 SELECT \"Bin/X\"")
      .server_raw(
          "* FLAGS (\\Seen \\Deleted)\r\n* 172 EXISTS\r\n* 1 RECENT\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
          "* OK [UIDNEXT 4392] Predicted next UID\r\n* OK [MAILBOXID (F2212ea87-6097_4256)] Ok\r\n"
          "a2 OK [READ-WRITE] Select completed.\r\n")
      .client("a3 UID SEARCH HEADER Message-ID \"<a@b>\"")
      .server_raw("* SEARCH 4 17\r\na3 OK Search completed.\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  auto boxes = c.list("", "*");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].name, "Bin/X");
  EXPECT_EQ(boxes[1].attributes[1], "\\Trash");
  EXPECT_FALSE(boxes[2].delimiter);
  auto sel = c.select("Bin/X");
  EXPECT_EQ(sel.exists, 172u);
  EXPECT_EQ(sel.uidvalidity, 3857529045u);
  EXPECT_EQ(sel.uidnext, 4392u);
  EXPECT_EQ(sel.mailbox_id, "F2212ea87-6097_4256");
  EXPECT_FALSE(sel.read_only);
  EXPECT_EQ(c.uid_search("HEADER Message-ID " + quote("<a@b>")), (std::vector<std::uint32_t>{4, 17}));
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, AppendWaitsForTheContinuation) {
  const std::string msg = "Subject: hi\r\n\r\nbody";
  ScriptedPeer peer;
  peer.client("a1 APPEND \"Sent\" (\\Seen) {" + std::to_string(msg.size()) + "}")
      .server_raw("* 3 EXISTS\r\n+ OK\r\n")
      .client_bytes(msg + "\r\n")
      .server_raw("a1 OK [APPENDUID 38505 3955] APPEND completed\r\n")
      .client("a2 APPEND \"Drafts\" () {" + std::to_string(msg.size()) + "}")
      .server_raw("a2 NO [OVERQUOTA] Quota exceeded\r\n")
      .client("a3 APPEND \"Sent\" () {" + std::to_string(msg.size()) + "}")
      .server_raw("+ go\r\n")
      .client_bytes(msg + "\r\n")
      .server_raw("a3 NO [TRYCREATE] No such mailbox\r\n")
      .client("a4 APPEND \"Sent\" () {" + std::to_string(msg.size()) + "}")
      .server_raw("a4 OK done without it\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  auto done = c.append("Sent", {"\\Seen"}, msg);
  EXPECT_EQ(done.code->name, "APPENDUID");
  // Refused before the upload started: a refusal with the server's reason, and the message is not sent.
  auto e = imap_error_of([&] { c.append("Drafts", {}, msg); });
  EXPECT_TRUE(e.is_refusal());
  EXPECT_EQ(std::string(e.what()), "No Response: Quota exceeded");
  EXPECT_EQ(e.code(), "OVERQUOTA");
  // Refused after the upload: a refusal.
  e = imap_error_of([&] { c.append("Sent", {}, msg); });
  EXPECT_TRUE(e.is_refusal());
  EXPECT_EQ(std::string(e.what()), "No Response: No such mailbox");
  // Any other first answer: the upload could not start, and it is no refusal.
  e = imap_error_of([&] { c.append("Sent", {}, msg); });
  EXPECT_EQ(e.kind(), ImapError::Kind::Append);
  EXPECT_EQ(std::string(e.what()), "Could not append mail to mailbox");
  EXPECT_FALSE(e.is_refusal());
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, MailboxCommandsQuoteTheirNames) {
  ScriptedPeer peer;
  peer.client("a1 CREATE \"A/Caf&AOk-\"")
      .server_raw("a1 OK\r\n")
      .client("a2 SUBSCRIBE \"A/Caf&AOk-\"")
      .server_raw("a2 OK\r\n")
      .client("a3 RENAME \"A/B\" \"A/C \\\"q\\\"\"")
      .server_raw("a3 OK\r\n")
      .client("a4 DELETE \"A/C\"")
      .server_raw("a4 NO [NONEXISTENT] Mailbox doesn't exist\r\n")
      .client("a5 UID STORE 9,7,4 +FLAGS.SILENT (\\Deleted)")
      .server_raw("a5 OK\r\n")
      .client("a6 UID MOVE 9 \"Trash\"")
      .server_raw("a6 OK\r\n")
      .client("a7 UID COPY 4 \"Junk\"")
      .server_raw("a7 OK\r\n")
      .client("a8 UID EXPUNGE 4")
      .server_raw("a8 OK\r\n")
      .client("a9 EXPUNGE")
      .server_raw("a9 OK\r\n");
  peer.start();
  ImapClient c(peer.client_stream());
  c.create("A/Caf&AOk-");
  c.subscribe("A/Caf&AOk-");
  c.rename("A/B", "A/C \"q\"");
  EXPECT_THROW(c.delete_mailbox("A/C"), ImapError);
  c.uid_store("9,7,4", "+FLAGS.SILENT (\\Deleted)");
  c.uid_move("9", "Trash");
  c.uid_copy("4", "Junk");
  c.uid_expunge("4");
  c.expunge();
  EXPECT_THROW(c.create("bad\nname"), ImapError);
  EXPECT_TRUE(peer.finish());
}

TEST(ImapClient, Xoauth2AnswersEveryContinuationWithTheSameLine) {
  const std::string line = base64_encode(
      "user=ann@example.com\x01"
      "auth=Bearer tok\x01\x01");
  struct Case {
    const char* name;
    std::vector<std::string> challenges;  // each answered with `line`
    std::string final_answer;
    std::string error;  // empty: success
  } cases[] = {
      {"bare_plus_then_ok", {"+\r\n"}, "a1 OK Success\r\n", ""},
      {"error_json_then_no",
       {"+ \r\n", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"},
       "a1 NO SASL authentication failed\r\n",
       "No Response: SASL authentication failed"},
      {"untagged_before_final", {"+\r\n"}, "* CAPABILITY IMAP4rev1\r\na1 OK Success\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 AUTHENTICATE XOAUTH2");
    for (const auto& ch : c.challenges) peer.server_raw(ch).client(line);
    peer.server_raw(c.final_answer);
    peer.start();
    ImapClient client(peer.client_stream());
    if (c.error.empty()) {
      EXPECT_NO_THROW(client.authenticate_xoauth2("ann@example.com", "tok"));
    } else {
      auto e = imap_error_of([&] { client.authenticate_xoauth2("ann@example.com", "tok"); });
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_TRUE(peer.finish());
  }
}

TEST(ImapClient, Xoauth2RefusesUnreadableChallenges) {
  struct Case {
    const char* name;
    std::string challenge;
    std::string error;
  } cases[] = {
      {"not_base64", "+ not base64!\r\n", "Unable to parse authentication response"},
      {"not_utf8", "+ \xFF\xFE\r\n", "Unable to parse data as UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 AUTHENTICATE XOAUTH2").server_raw(c.challenge);
    peer.start();
    ImapClient client(peer.client_stream());
    auto e = imap_error_of([&] { client.authenticate_xoauth2("u", "t"); });
    EXPECT_EQ(std::string(e.what()), c.error);
    EXPECT_TRUE(peer.finish());
  }
}

TEST(ImapClient, IdleIgnoresKeepAlivesAndWakesOnNews) {
  struct Case {
    const char* name;
    std::string during;  // what the server sends while idling
    IdleWake wake;
  } cases[] = {
      {"new_message", "* OK Still here\r\n* ok still HERE\r\n* 4 EXISTS\r\n", IdleWake::Changed},
      {"longer_keepalive_line_counts", "* OK Still here, more\r\n", IdleWake::Changed},
      {"silence", "", IdleWake::TimedOut},
      {"only_keepalives", "* OK Still here\r\n", IdleWake::TimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 IDLE").server_raw("+ idling\r\n");
    if (!c.during.empty()) peer.server_raw(c.during);
    peer.client("DONE").server_raw("a1 OK Idle completed.\r\n");
    peer.start();
    ImapClient client(peer.client_stream());
    client.idle_start();
    EXPECT_EQ(client.idle_wait(std::chrono::milliseconds(300)), c.wake);
    client.idle_done();
    EXPECT_EQ(client.stream().read_timeout(), std::chrono::milliseconds(0));  // restored
    EXPECT_TRUE(peer.finish());
  }
}

TEST(ImapClient, IdleRefusedOrEndedByTheServer) {
  {
    ScriptedPeer peer;
    peer.client("a1 IDLE").server_raw("a1 BAD Unknown command\r\n");
    peer.start();
    ImapClient client(peer.client_stream());
    auto e = imap_error_of([&] { client.idle_start(); });
    EXPECT_TRUE(e.is_refusal());
    EXPECT_TRUE(peer.finish());
  }
  {
    // The server ends IDLE itself: the wait ends and no DONE is sent.
    ScriptedPeer peer;
    peer.client("a1 IDLE").server_raw("+ idling\r\na1 OK IDLE terminated\r\n");
    peer.start();
    ImapClient client(peer.client_stream());
    client.idle_start();
    EXPECT_EQ(client.idle_wait(std::chrono::seconds(5)), IdleWake::Changed);
    client.idle_done();
    EXPECT_TRUE(peer.finish());
  }
}

// A server may keep every single read within its time-out and still never finish: the whole
// command has a limit of its own, which bytes that keep moving push back.
TEST(ImapClient, AWholeCommandHasATimeLimit) {
  using namespace std::chrono_literals;
  const std::string body(256 * 1024, 'x');
  // The large answer's first bytes come at once and push the limit back by seconds; its pauses then
  // add up to more than its base. Only the wait for that first write meets the base, which is
  // wide enough for a peer thread on a busy machine.
  struct Case {
    const char* name;
    std::chrono::milliseconds base;
    std::vector<std::pair<std::string, int>> answer;  // bytes, then a pause in ms
    bool times_out;
  } cases[] = {
      {"trickled_a_byte_at_a_time", 400ms, {}, true},
      {"large_answer_that_keeps_moving",
       1000ms,
       {{"* 1 FETCH (UID 1 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body.substr(0, 100'000), 400},
        {body.substr(100'000, 100'000), 400},
        {body.substr(200'000), 400},
        {")\r\na1 OK done\r\n", 0}},
       false},
  };
  for (const std::string& piece : {std::string("* 1 FETCH (UID 1 FLAGS ())\r\n"), std::string("a1 OK done\r\n")})
    for (char c : piece) cases[0].answer.push_back({std::string(1, c), 100});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 UID FETCH 1 (UID BODY.PEEK[])");
    for (const auto& [bytes, pause] : c.answer) peer.server_raw(bytes).pause(std::chrono::milliseconds(pause));
    peer.start();
    ImapClient client(peer.client_stream());
    client.stream().set_read_timeout(5s);  // never reached by one read
    client.set_command_time_limit(c.base);
    const auto start = std::chrono::steady_clock::now();
    size_t fetched = 0;
    try {
      client.uid_fetch("1", "(UID BODY.PEEK[])", [&](FetchData&) { ++fetched; });
      EXPECT_FALSE(c.times_out);
      EXPECT_EQ(fetched, 1u);
    } catch (const net::NetError& e) {
      EXPECT_TRUE(c.times_out) << e.what();
      EXPECT_EQ(e.kind(), net::NetError::Kind::Timeout);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    client.stream().close();
    peer.finish();
  }
}

TEST(ImapClient, KeepAlivesDoNotLengthenAnIdleCycle) {
  using namespace std::chrono_literals;
  ScriptedPeer peer;
  peer.client("a1 IDLE").server_raw("+ idling\r\n");
  for (int i = 0; i < 15; ++i) peer.server_raw("* OK Still here\r\n").pause(std::chrono::milliseconds(100));
  peer.client("DONE").server_raw("a1 OK Idle completed.\r\n");
  peer.start();
  ImapClient client(peer.client_stream());
  client.idle_start();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.idle_wait(400ms), IdleWake::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  client.idle_done();
  EXPECT_FALSE(client.stream().has_deadline());
  peer.finish();
}

TEST(ImapClient, AbortFromAnotherThreadEndsABlockedRead) {
  ScriptedPeer peer;
  peer.client("a1 NOOP").pause(std::chrono::milliseconds(5000));
  peer.start();
  ImapClient client(peer.client_stream());
  auto aborter = client.abort_handle();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    aborter.abort();
  });
  auto start = std::chrono::steady_clock::now();
  try {
    client.command("NOOP");
    ADD_FAILURE() << "the read was not stopped";
  } catch (const net::NetError& e) {
    EXPECT_EQ(e.kind(), net::NetError::Kind::Aborted);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  stopper.join();
  peer.finish();
}

// What an answer costs the client follows the bytes that arrive: one parse of the whole answer
// however many literals it holds, and a literal's buffer that grows with its bytes rather than
// with the size the server declared. A server that declares a literal and never sends it fails
// the command at its time limit, or when it closes.
TEST(ImapClient, AnswerCostsWhatArrivesNotWhatIsDeclared) {
  using namespace std::chrono_literals;
  auto literals = [](size_t pad, size_t count, size_t size) {
    std::string a = "* 1 FETCH (UID 1 X-PAD \"" + std::string(pad, 'p') + "\"";
    for (size_t k = 0; k < count; ++k)
      a += " BODY[" + std::to_string(k) + "] {" + std::to_string(size) + "}\r\n" + std::string(size, 'x');
    return a + ")\r\na1 OK done\r\n";
  };
  struct Case {
    const char* name;
    std::string answer;
    bool hangs;         // else the server closes after the answer
    size_t body_bytes;  // handed to the caller
    std::string error;  // empty: the fetch succeeds
  } cases[] = {
      {"many_literals", literals(0, 300, 200), false, 300 * 200, ""},
      {"long_line_then_one_byte_literals", literals(100'000, 200, 1), false, 200, ""},
      {"declared_literal_then_close", "* 1 FETCH (BODY[] {100000000}\r\n" + std::string(1000, 'x'), false, 0,
       "Connection Lost"},
      {"declared_literal_never_sent", "* 1 FETCH (BODY[] {100000000}\r\n" + std::string(1000, 'x'), true, 0,
       net_texts::kReadTimedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.client("a1 UID FETCH 1 (BODY.PEEK[])").server_raw(c.answer);
    if (c.hangs) {
      peer.pause(60s);  // ends when the client closes
    } else {
      peer.hang_up();
    }
    peer.start();
    {
      ImapClient client(peer.client_stream());
      if (c.hangs) client.set_command_time_limit(300ms);
      size_t body = 0;
      std::string error;
      test::AllocationCounter counter;
      try {
        client.uid_fetch("1", "(BODY.PEEK[])", [&](FetchData& f) {
          for (const auto& s : f.sections) body += s.data ? s.data->size() : 0;
        });
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(body, c.body_bytes);
      // The fixed part is the stream's read buffer and the like.
      EXPECT_LT(counter.allocated(), 8 * c.answer.size() + 512 * 1024);
      EXPECT_LT(counter.peak(), 4 * c.answer.size() + 256 * 1024);
    }
    EXPECT_TRUE(peer.finish());
  }
}

}  // namespace
}  // namespace qs::imap
