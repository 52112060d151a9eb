#include "content/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// The input as a file the child reads from its start: no pipe to keep fed while its output is read.
int input_file(std::string_view input) {
  int fd = ::memfd_create("quillstork-child-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write_all_to_fd(fd, input) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

enum class Read { kEnded, kFull, kFailed };

// Reads what the child writes until it closes its end, the deadline passes or more than
// `max_bytes` arrive.
Read read_child(int in, std::string& out, std::size_t max_bytes, std::chrono::steady_clock::time_point deadline) {
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Read::kFailed;
    pollfd p{in, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return Read::kFailed;
    if (ready <= 0) continue;
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::kFailed;
    if (n == 0) return Read::kEnded;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) return Read::kFull;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Starts `argv` with `input_fd` as its standard input and `output_fd` as its standard output.
int spawn(const std::vector<std::string>& argv, int input_fd, int output_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (int e = ::posix_spawn_file_actions_init(&actions)) return e;
  int e = ::posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  if (!e) e = ::posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  if (!e) e = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (!e) e = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return e;
}

// The child program beside the running one.
std::filesystem::path pdf_text_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "quillstork-pdf-text";
}

}  // namespace

std::optional<std::string> run_limited_program(const std::vector<std::string>& argv, std::string_view input,
                                               const ChildLimits& limits) {
  UniqueFd in(input_file(input));
  int fds[2];
  if (in.fd < 0 || ::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out(fds[0]);
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  pid_t pid = 0;
  const int spawn_error = spawn(argv, in.fd, fds[1], pid);
  ::close(fds[1]);
  if (spawn_error) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) log_line("could not start " + argv[0] + ": " + std::strerror(spawn_error));
    return std::nullopt;
  }
  std::string text;
  const Read read = read_child(out.fd, text, limits.max_bytes, deadline);
  if (read != Read::kEnded) ::kill(pid, SIGKILL);
  const int status = wait_for(pid);
  if (read == Read::kFull) return std::string(cut_on_char_boundary(text, limits.max_bytes));
  if (read == Read::kFailed || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::optional<std::string> extract_pdf_text(std::string_view pdf_bytes, std::chrono::milliseconds timeout) {
  if (pdf_bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  return run_limited_program({pdf_text_program().string(), std::to_string(kPdfChildMemory)}, pdf_bytes,
                             {timeout, kPdfTextBytes});
}

}  // namespace qs
