// The headless host's HTTP endpoint on 127.0.0.1, for the browser tests: it serves the embedded
// page with the program's content-security policy, and, under /__qs/ and only with the host's key
// in the X-QS-Key header, lets the test's page loader call commands and window built-ins for a
// window, read the recorded windows, wait for emitted events, emit an event through the real
// emitter, and ask the host to quit.
//   POST /__qs/invoke  {"label", "cmd", "args": JSON text} -> {"ok": true, "value"} | {"ok": false, "error"}
//   GET  /__qs/events?after=N -> {"next": M, "events": [{"name", "payload"}]} (waits up to 20 s)
//   GET  /__qs/shell   -> {"windows": [...], "exit_code", "tray"}
//   POST /__qs/emit    {"name", "payload"}
//   POST /__qs/quit
// One thread per connection; the destructor closes every connection and joins the threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_host.hpp"

namespace qs::test {

class HostHttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port). Throws when it cannot.
  HostHttpServer(HeadlessHost& host, std::uint16_t port = 0);
  ~HostHttpServer();
  HostHttpServer(const HostHttpServer&) = delete;
  HostHttpServer& operator=(const HostHttpServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT/"
  const std::string& key() const { return key_; }
  // Waits until a client asked to quit or `interrupted` became true (checked every 200 ms).
  void wait_for_quit(const std::atomic<bool>& interrupted);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string key_;
};

}  // namespace qs::test
