// quillstork-reader ALLOWANCE landlock|no-landlock [build=VALUE|answer=FILE|TEST...]: the template of the reader
// processes (content/reader/pool.hpp). Its control channel to the program is descriptor 0.
//
// Started, it limits its address space to what it holds plus ALLOWANCE bytes, keeps only its
// channel, enters its private root where the kernel allows one, reads a little mail of its own so
// the parsers have loaded what they load once, and locks itself down. It says the build it belongs
// to first of all, and the walls it stands behind once they stand; from then on it only makes
// readers: for each socket the program passes it, a child that the program itself is the parent of
// (so the program reaps it and sees how it ended), whose channel is that socket, and which answers
// the requests of one message until the program ends it. The template never reads a stranger's
// byte.
//
// Tests stand for other readers with the last arguments: VALUE overrides the build announced (a
// reader of another build); FILE holds a frame that each reader sends as its answer to every
// request, whatever it asked (a subverted reader). Further test arguments make a reader that works
// MS milliseconds on the processor before each answer (delay=MS), aborts on its request N+1
// (abort-after=N), runs a breakpoint instruction or works forever on a request that holds TEXT
// (trap-on=TEXT, spin-on=TEXT), or adds as many log lines as an answer may carry to every answer
// that carries none (flood), or a template that ends once it made a reader, before it sends the
// reader's pid, as one killed at that moment would (unannounced).
// Exits 0 when the program closed the channel, kReaderOutOfMemory when an allocation failed, and 1
// on anything else; the program counts each as a failed call.
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include "content/build_id.hpp"
#include "content/reader/in_reader.hpp"
#include "content/reader/lockdown.hpp"
#include "content/reader/serve.hpp"
#include "content/reader/wire.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kChannel = 0;
constexpr int kKeptBetweenCalls = 32 << 20;
// The flags a reader is made with; the template's system-call filter allows exactly these.
constexpr unsigned long kReaderCloneFlags = CLONE_PARENT | SIGCHLD;

// Reads exactly `out.size()` bytes; false at the end of the channel or on an error.
bool read_exactly(std::string& out) {
  size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(kChannel, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

bool write_all(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(kChannel, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What the parsers set up once per process (GMime's tables, iconv's modules for the common
// charsets, the link pattern's compiled code) happens before the lockdown, once for every reader.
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

// What a test's reader does besides, or instead of, an honest reader's work; nothing for a real one.
struct TestReader {
  std::string forged;  // answer=FILE
  std::chrono::milliseconds delay{0};
  long abort_after = -1;
  std::string trap_on;
  std::string spin_on;
  bool flood = false;
  bool unannounced = false;
};
TestReader test;

// Works `time` on the processor: a busy machine makes it take longer, as it would real work.
void work_for(std::chrono::milliseconds time) {
  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto until = cpu() + time;
  while (cpu() < until) {
  }
}

// An answer that carries no log lines, with as many as an answer may carry instead.
std::string flooded(std::string answer) {
  const std::uint64_t none = 0;
  if (answer.size() < sizeof none || std::memcmp(answer.data() + answer.size() - sizeof none, &none, sizeof none))
    return answer;
  qs::WireOut lines;
  lines.u64(qs::kReaderLogLines);
  for (size_t k = 0; k < qs::kReaderLogLines; ++k) lines.text("a line of a reader that says too much");
  const std::string frame = lines.take_frame();
  answer.resize(answer.size() - sizeof none);
  answer.append(frame, qs::kFrameHeaderBytes);
  const std::uint32_t size = static_cast<std::uint32_t>(answer.size() - qs::kFrameHeaderBytes);
  std::memcpy(answer.data(), &size, sizeof size);
  return answer;
}

// A reader: answers requests in order until the program closes its channel.
int serve() {
  std::string request;
  for (long served = 0;; ++served) {
    std::string header(qs::kFrameHeaderBytes, '\0');
    if (!read_exactly(header)) return 0;
    std::uint32_t size = 0;
    std::memcpy(&size, header.data(), qs::kFrameHeaderBytes);
    request.resize(size);
    if (!read_exactly(request)) return kFailed;
    if (served == test.abort_after) std::abort();
    if (!test.trap_on.empty() && request.find(test.trap_on) != std::string::npos) {
#if defined(__x86_64__) || defined(__i386__)
      __asm__ volatile("int3");
#else
      __builtin_trap();
#endif
    }
    if (!test.spin_on.empty() && request.find(test.spin_on) != std::string::npos) {
      for (;;) work_for(std::chrono::milliseconds(1000));
    }
    work_for(test.delay);
    if (!test.forged.empty()) {
      if (!write_all(test.forged)) return kFailed;
      continue;
    }
    std::optional<std::string> answer = qs::serve_reader_call(request);
    if (answer && test.flood) answer = flooded(std::move(*answer));
    if (!answer || !write_all(*answer)) return kFailed;
  }
}

// Reads the test arguments; false for one it does not know.
bool read_test_arguments(int argc, char** argv, std::string_view& build) {
  for (int k = 3; k < argc; ++k) {
    const std::string_view arg = argv[k];
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (!arg.starts_with(name)) return std::nullopt;
      return arg.substr(name.size());
    };
    if (auto v = value("build=")) {
      build = *v;
    } else if (auto v = value("answer=")) {
      std::ifstream in(std::string(*v), std::ios::binary | std::ios::ate);
      test.forged.resize(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
      in.seekg(0);
      if (test.forged.empty() || !in.read(test.forged.data(), static_cast<std::streamsize>(test.forged.size())))
        return false;
    } else if (auto v = value("delay=")) {
      test.delay = std::chrono::milliseconds(std::strtol(std::string(*v).c_str(), nullptr, 10));
    } else if (auto v = value("abort-after=")) {
      test.abort_after = std::strtol(std::string(*v).c_str(), nullptr, 10);
    } else if (auto v = value("trap-on=")) {
      test.trap_on = *v;
    } else if (auto v = value("spin-on=")) {
      test.spin_on = *v;
    } else if (arg == "flood") {
      test.flood = true;
    } else if (arg == "unannounced") {
      test.unannounced = true;
    } else {
      return false;
    }
  }
  return true;
}

// The next reader's channel, passed by the program; -1 when the program closed the control channel.
int receive_channel() {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
  for (;;) {
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = ::recvmsg(kChannel, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) {
      return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
  }
}

// The reader's first steps, in the child: it dies with the program, holds nothing but its own
// channel, as descriptor 0, and can start no thread or process. Should the program have ended
// before the first step, the reader finds its channel closed and ends too.
int become_reader(int channel) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return kFailed;
  ::close(kChannel);
  if (::syscall(SYS_dup3, channel, kChannel, 0) != kChannel) return kFailed;
  ::close(channel);
  if (!qs::reader_lockdown::refuse_new_processes()) return kFailed;
  return serve();
}

// Makes a reader for each channel the program passes, and answers with its process id (or the
// negated error number). Returns in the template when the program closed the control channel,
// and in each reader when it is done.
int make_readers() {
  for (;;) {
    const int channel = receive_channel();
    if (channel < 0) return 0;
    const long pid = ::syscall(SYS_clone, kReaderCloneFlags, nullptr, nullptr, nullptr, 0);
    if (pid == 0) return become_reader(channel);
    if (test.unannounced) return kFailed;
    const std::int64_t answer = pid > 0 ? pid : -static_cast<std::int64_t>(errno);
    ::close(channel);
    if (!write_all(std::string_view(reinterpret_cast<const char*>(&answer), sizeof answer))) return kFailed;
  }
}

bool announce_build(std::string_view build) {
  qs::WireOut out;
  out.text(build);
  return write_all(out.take_frame());
}

bool announce_walls(const qs::reader_lockdown::Walls& walls) {
  qs::WireOut out;
  out.flag(walls.private_root);
  out.flag(walls.landlock);
  return write_all(out.take_frame());
}

int run(int argc, char** argv) {
  // The template outlives no program: it ends with the thread that started it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return kFailed;
  std::string_view build = qs::kBuildId;
  const bool known = read_test_arguments(argc, argv, build);
  // The build comes first, before anything that can fail: the program reads a template that ends
  // without saying one as a program of another build.
  if (!announce_build(build)) return kFailed;
  if (argc < 3 || !known) return kFailed;
  const bool landlock = std::strcmp(argv[2], "no-landlock") != 0;
  char* end = nullptr;
  const unsigned long long allowance = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return kFailed;
  try {
    if (!qs::reader_lockdown::limit_memory(allowance)) return kFailed;
    qs::reader_lockdown::keep_only_channel();
    // Memory freed by one call of a message stays for its next instead of going back to the
    // system and being faulted in again.
    ::mallopt(M_TRIM_THRESHOLD, kKeptBetweenCalls);
    ::mallopt(M_MMAP_THRESHOLD, kKeptBetweenCalls);
    qs::reader_lockdown::Walls walls;
    walls.private_root = qs::reader_lockdown::enter_private_root();
    warm_up();
    // What the warm-up freed is no reader's.
    ::malloc_trim(0);
    if (!qs::reader_lockdown::lock_down(landlock, walls)) return kFailed;
    if (!announce_walls(walls)) return kFailed;
    return make_readers();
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
