// quillstork-reader ALLOWANCE landlock|no-landlock: a reader process (content/reader_pool.hpp). Its channel to the
// program is descriptor 0; it answers one request at a time, in order, until the program closes
// the channel. Before the first request it limits its address space to what it holds plus
// ALLOWANCE bytes, reads a little mail of its own so the parsers have loaded what they load once,
// and locks itself down: from then on it can write nowhere but its channel, open no socket, start
// no process and create no file.
// Exits 0 when the program closed the channel, kReaderOutOfMemory when an allocation failed, and 1
// on anything else; the program counts each as a failed call.
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/in_reader.hpp"
#include "content/reader_lockdown.hpp"
#include "content/reader_serve.hpp"
#include "content/reader_wire.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kKeptBetweenCalls = 32 << 20;

// Reads exactly `out.size()` bytes; false at the end of the channel or on an error.
bool read_exactly(std::string& out) {
  size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(STDIN_FILENO, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDIN_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What the parsers set up once per process (GMime's tables, iconv's modules for the common
// charsets, the link pattern's compiled code) happens before the lockdown.
void warm_up() {
  const std::string mail =
      "From: A <a@example.org>\r\nTo: b@example.org\r\nSubject: =?iso-8859-1?q?caf=E9?=\r\n"
      "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nMessage-ID: <w@example.org>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=windows-1252\r\n\r\ncaf\xe9 https://example.org/\r\n--b\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n<p style=\"color:red\">x<img src=\"cid:c\"></p>\r\n--b--\r\n";
  const std::optional<qs::ParsedMessage> parsed = qs::in_reader::parse_message(mail);
  qs::in_reader::read_message_id(mail);
  if (parsed) {
    for (const qs::MimePart& part : parsed->parts) {
      qs::in_reader::render_body_html(part.text, part.text, {}, qs::RenderMode::Display);
      qs::in_reader::render_body_html(std::nullopt, part.text, {}, qs::RenderMode::Display);
      qs::in_reader::html_to_text(part.text);
    }
  }
}

// Waits for the next request; a reader idle for a second gives back the memory its last call left
// to the allocator, so an idle pool stays small.
void wait_for_request() {
  pollfd channel{STDIN_FILENO, POLLIN, 0};
  if (::poll(&channel, 1, 1000) == 0) ::malloc_trim(0);
}

int serve() {
  // Kept from call to call: a large message's request then costs no fresh pages each time.
  std::string request;
  for (;;) {
    wait_for_request();
    std::string header(qs::kFrameHeaderBytes, '\0');
    if (!read_exactly(header)) return 0;
    std::uint32_t size = 0;
    std::memcpy(&size, header.data(), qs::kFrameHeaderBytes);
    request.resize(size);
    if (!read_exactly(request)) return kFailed;
    const std::optional<std::string> answer = qs::serve_reader_call(request);
    if (!answer || !write_all(*answer)) return kFailed;
  }
}

int run(int argc, char** argv) {
  // A reader outlives no program: it ends with the one that started it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return kFailed;
  if (argc != 3) return kFailed;
  const bool landlock = std::strcmp(argv[2], "no-landlock") != 0;
  char* end = nullptr;
  const unsigned long long allowance = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return kFailed;
  try {
    if (!qs::reader_lockdown::limit_memory(allowance)) return kFailed;
    qs::reader_lockdown::keep_only_channel();
    qs::reader_lockdown::Walls walls;
    walls.private_root = qs::reader_lockdown::enter_private_root();
    // Memory freed by one call stays for the next instead of going back to the system and being
    // faulted in again; an idle reader gives it back (wait_for_request).
    ::mallopt(M_TRIM_THRESHOLD, kKeptBetweenCalls);
    ::mallopt(M_MMAP_THRESHOLD, kKeptBetweenCalls);
    warm_up();
    if (!qs::reader_lockdown::lock_down(landlock, walls)) return kFailed;
    if (!qs::reader_lockdown::refuse_new_processes()) return kFailed;
    return serve();
  } catch (const std::bad_alloc&) {
    return qs::kReaderOutOfMemory;
  } catch (...) {
    return kFailed;
  }
}

}  // namespace

// Leaves by _exit: the exit handlers (a sanitizer's leak check among them) need calls the
// lockdown refuses, and there is nothing to flush.
int main(int argc, char** argv) { ::_exit(run(argc, argv)); }
