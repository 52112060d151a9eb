// A scripted IMAP server on one end of a socketpair, for answers a real server cannot be made to
// give. The test writes the conversation (what the client must send, what the server answers) and
// the peer plays it on its own thread; finish() reports every line that differed.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_stream.hpp"

namespace qs::test {

class ScriptPeer {
 public:
  ScriptPeer();
  ~ScriptPeer();

  // The client's end, as a plain stream. Call once.
  std::unique_ptr<net::TlsStream> client_stream();

  // Script steps, played in order once start() is called.
  ScriptPeer& send(std::string bytes);
  // Sends one byte at a time, so the client reads every possible split.
  ScriptPeer& trickle(std::string bytes);
  // The client must send exactly this line (CR LF added here).
  ScriptPeer& expect(std::string line);
  // The client must send exactly these bytes.
  ScriptPeer& expect_bytes(std::string bytes);
  // Stays silent for up to `ms` milliseconds (less when the client closes its end).
  ScriptPeer& pause(int ms);
  // Closes the server's end.
  ScriptPeer& hang_up();
  void start();

  // Waits for the script to end; the list of differences (empty when the client behaved).
  std::vector<std::string> finish();

 private:
  struct Step {
    enum Kind { Send, Trickle, Expect, Pause, Close } kind;
    std::string bytes;
  };
  void play();
  bool read_exact(size_t n, std::string& out);

  int server_fd_ = -1;
  int client_fd_ = -1;
  std::vector<Step> steps_;
  std::vector<std::string> problems_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace qs::test
