#include "content/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "util/text.hpp"

namespace qs {

namespace {

// The exit status of a child whose work gave no text (any other non-zero status is a failure too).
constexpr int kNoText = 3;

// The address space the process holds now; the child may grow by its allowance beyond it.
std::size_t address_space_now() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

[[noreturn]] void child_main(int out, std::size_t memory_limit, std::size_t max_bytes,
                             const std::function<std::optional<std::string>()>& work) {
  rlimit memory{memory_limit, memory_limit};
  ::setrlimit(RLIMIT_AS, &memory);
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // What a failing parser says is of no use to anyone.
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
  int status = kNoText;
  try {
    if (std::optional<std::string> text = work()) {
      std::string_view cut = cut_on_char_boundary(*text, max_bytes);
      status = write_all(out, cut) ? 0 : 1;
    }
  } catch (...) {
    status = 1;
  }
  ::_exit(status);
}

// Reads what the child writes until it closes its end, the deadline passes or too much arrives.
bool read_child(int in, std::string& out, std::size_t max_bytes, std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{in, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return false;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void ignore_poppler_messages(const std::string&, void*) {}

std::optional<std::string> poppler_text(std::string_view pdf) {
  poppler::set_debug_error_function(ignore_poppler_messages, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc || doc->is_locked()) return std::nullopt;
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array bytes = page->text().to_utf8();
    if (i > 0) text += '\n';
    text.append(bytes.data(), bytes.size());
  }
  return text;
}

}  // namespace

std::optional<std::string> run_in_limited_child(const std::function<std::optional<std::string>()>& work,
                                                const ChildLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const std::size_t memory_limit = address_space_now() + limits.memory;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    child_main(fds[1], memory_limit, limits.max_bytes, work);
  }
  ::close(fds[1]);
  std::string text;
  const bool complete = read_child(fds[0], text, limits.max_bytes, deadline);
  ::close(fds[0]);
  if (!complete) ::kill(pid, SIGKILL);
  const int status = wait_for(pid);
  if (!complete || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::optional<std::string> extract_pdf_text(std::string_view pdf_bytes) {
  if (pdf_bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  return run_in_limited_child([pdf_bytes] { return poppler_text(pdf_bytes); });
}

}  // namespace qs
