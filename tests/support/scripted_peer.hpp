// A scripted server for conversations a real server cannot be made to have: XOAUTH2 sign-in,
// a connection dropped in the middle of DATA, odd or broken answers. The test writes the
// conversation, starts the peer, runs the client under test against port(), then checks that
// the conversation went as written:
//
//   ScriptedPeer peer;
//   peer.server("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready")
//       .client("{tag} AUTHENTICATE XOAUTH2 {any}")
//       .server("{tag} NO [AUTHENTICATIONFAILED] token expired")
//       .client_closes();
//   peer.start();
//   ...client connects to 127.0.0.1:peer.port()...
//   EXPECT_TRUE(peer.finish());
//
// In client() and client_matches() patterns, "{tag}" matches an IMAP tag and remembers it, and
// "{any}" matches any text; in server() lines "{tag}" is replaced by the last tag the client
// used, so a test never depends on how the client numbers its commands. client() is otherwise
// exact; client_matches() takes a regular expression (ECMAScript, whole line). Lines are sent
// and compared without their CRLF.
//
// The script runs on its own thread; every wait has a deadline (default 10 s), and the first
// step that does not go as written ends the script. Thread rules: build the script and call
// start() on one thread; finish() from the same thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_stream.hpp"
#include "support/line_stream.hpp"
#include "support/test_ca.hpp"

namespace qs::test {

class ScriptedPeer {
 public:
  // Listens on 127.0.0.1 at once. `cert` is what TLS steps present (default: the CA's server
  // certificate).
  explicit ScriptedPeer(std::optional<CertFiles> cert = std::nullopt,
                        std::chrono::milliseconds step_timeout = std::chrono::seconds(10));
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  int port() const { return port_; }
  // A plain TCP stream connected to the peer, for driving a protocol client directly.
  std::unique_ptr<net::TlsStream> client_stream() const;

  // --- the script (before start()). The first connection is accepted before the first step.
  ScriptedPeer& server(std::string line);           // sends line + CRLF
  ScriptedPeer& server_raw(std::string bytes);      // sends bytes as they are
  ScriptedPeer& server_trickle(std::string bytes);  // one byte at a time: the client meets every split
  ScriptedPeer& client(std::string pattern);        // next line, exact apart from {tag} / {any}
  ScriptedPeer& client_matches(std::string regex);  // next line matches the regex
  ScriptedPeer& client_bytes(std::string bytes);    // next bytes exactly (literal data)
  // Reads lines until one equals `pattern` ({tag}/{any} allowed), e.g. a whole DATA body up
  // to ".": the lines read are kept in the transcript.
  ScriptedPeer& client_until(std::string pattern);
  ScriptedPeer& starttls();         // server side of a TLS handshake, now (first step: implicit TLS)
  ScriptedPeer& tls_refused();      // a handshake the client must abandon (it rejects our certificate)
  ScriptedPeer& client_closes();    // the client closes the connection, sending nothing more
  ScriptedPeer& hang_up();          // orderly close by the server
  ScriptedPeer& drop();             // connection reset by the server (RST), e.g. mid-DATA
  ScriptedPeer& next_connection();  // close this connection (if open) and accept the next
  ScriptedPeer& pause(std::chrono::milliseconds how_long);  // ends early when the client closes
  // The client sends nothing for this long (closing is fine), e.g. after refusing its own input.
  ScriptedPeer& client_silent(std::chrono::milliseconds how_long);
  // Any check of our own, run on the peer's thread at this point; return an error text or "".
  ScriptedPeer& check(std::string what, std::function<std::string()> fn);

  void start();
  // Waits for the script to end; success when every step went as written.
  ::testing::AssertionResult finish();

  // What went over the wire so far: "C: line", "S: line", "-- event".
  std::vector<std::string> transcript() const;
  // The SNI host name of the last TLS handshake; empty when the client sent none.
  std::string tls_server_name() const;

 private:
  struct Step {
    enum Kind {
      Send,
      Trickle,
      Expect,
      ExpectRegex,
      ExpectBytes,
      ExpectUntil,
      Tls,
      TlsRefused,
      ExpectClose,
      HangUp,
      Drop,
      Next,
      Pause,
      Silent,
      Check
    } kind;
    std::string text;
    std::chrono::milliseconds duration{0};
    std::function<std::string()> fn;
    std::shared_ptr<std::regex> re;  // Expect, ExpectRegex, ExpectUntil
    int tag_group = 0;               // capture group of the first {tag}; 0 for none
  };
  ScriptedPeer& add(Step step);
  void run();
  // One step; returns an error text, empty when it went as written.
  std::string run_step(const Step& step, std::optional<LineStream>& conn);
  bool match_line(const Step& step, const std::string& line);
  std::optional<LineStream> accept_one();
  void set_active(std::optional<LineStream>& conn);
  std::string substitute(const std::string& line) const;
  void note(std::string entry);

  std::optional<CertFiles> cert_;
  std::chrono::milliseconds timeout_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<Step> steps_;
  std::thread thread_;
  bool finished_ = false;
  mutable std::mutex mu_;  // guards transcript_, error_, sni_, done_, stop_, active_fd_
  std::vector<std::string> transcript_;
  std::string error_;
  std::string sni_;
  bool done_ = false;
  bool stop_ = false;
  int active_fd_ = -1;    // the open connection, so the destructor can cut a stuck read short
  std::string last_tag_;  // peer thread only
};

}  // namespace qs::test
