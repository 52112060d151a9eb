// The reader's walls, put up in a forked child as the reader puts them up: the real parsers still
// work behind them (iconv loading its modules for charsets first met after the lock-down), and
// what a subverted parser would try (sockets, files, processes, the parent's descriptors, writing
// anywhere but the channel) is refused. The child answers on descriptor 0, a pipe to the test.
//
// Each test runs in a process of its own under ctest, so the charset modules are not yet loaded
// when the child locks itself down.
#include "content/reader/lockdown.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"
#include "content/sanitize.hpp"
#include "support/temp_dir.hpp"
#include "support/user_namespaces.hpp"

namespace qs {
namespace {

namespace lockdown = reader_lockdown;

constexpr std::size_t kAllowance = 512u << 20;

// ---- The channel: length-prefixed fields, written by the child, read by the test ----

void put(std::string& out, std::string_view field) {
  const std::uint64_t n = field.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(field);
}

std::vector<std::string> fields_of(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at + sizeof(std::uint64_t) <= bytes.size()) {
    std::uint64_t n = 0;
    std::memcpy(&n, bytes.data() + at, sizeof n);
    at += sizeof n;
    if (n > bytes.size() - at) break;
    fields.emplace_back(bytes.substr(at, n));
    at += n;
  }
  return fields;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

struct ChildRun {
  std::vector<std::string> fields;  // what the child put on its channel
  int status = -1;
  pid_t pid = -1;
};

// Runs `body` in a forked child whose descriptor 0 is a pipe to the test; `body` returns the
// bytes to answer with. The child leaves by _exit: the leak check at a normal exit needs ptrace.
ChildRun run_in_child(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(channel[1], 0);
    ::close(channel[0]);
    ::close(channel[1]);
    write_all(0, body());
    ::_exit(0);
  }
  ::close(channel[1]);
  ChildRun run;
  run.pid = pid;
  if (pid > 0) run.fields = fields_of(read_all(channel[0]));
  ::close(channel[0]);
  if (pid > 0) ::waitpid(pid, &run.status, 0);
  return run;
}

bool exited_cleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string flag(bool b) { return b ? "1" : "0"; }

// Socket, file creation, process, the parent's descriptor, its /proc entries, the named file, a
// thread, out-of-band data, a priority-inheritance futex, the parent's processors: "1111111111"
// when everything was refused.
std::string refusals(const lockdown::ProbeResult& p) {
  return flag(p.socket_refused) + flag(p.file_create_refused) + flag(p.process_refused) +
         flag(p.parent_descriptor_refused) + flag(p.parent_proc_refused) + flag(p.named_file_refused) +
         flag(p.thread_refused) + flag(p.out_of_band_refused) + flag(p.pi_futex_refused) +
         flag(p.other_affinity_refused);
}
constexpr const char* kAllRefused = "1111111111";

// ---- The mail the parsers read ----

struct CharsetPart {
  const char* charset;
  const char* bytes;
  const char* utf8;
};
const CharsetPart kParts[] = {
    {"iso-2022-jp", "\x1b$BF|K\\8l$N%a!<%k\x1b(B", "日本語のメール"},
    {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2", "Привет, мир"},
    {"shift_jis", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x90\xa2\x8a\x45", "こんにちは世界"},
    {"windows-1251", "\xc4\xee\xe1\xf0\xfb\xe9 \xe4\xe5\xed\xfc", "Добрый день"},
    {"gb18030", "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7", "你好世界"},
};
constexpr const char* kSubjectUtf8 = "件名のテスト";

std::string charset_message() {
  std::string m =
      "From: Sender <sender@example.com>\r\nTo: reader@example.com\r\n"
      "Subject: =?ISO-2022-JP?B?GyRCN29MPiROJUYlOSVIGyhC?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n";
  for (const CharsetPart& p : kParts) {
    m += "--sep\r\nContent-Type: text/plain; charset=";
    m += p.charset;
    m += "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += p.bytes;
    m += "\r\n";
  }
  return m + "--sep--\r\n";
}

constexpr const char* kHtml =
    "<html><head><style>p{color:red}</style><script>alert(1)</script></head><body>"
    "<p onclick=\"x()\">Hello &amp; <a href=\"javascript:alert(1)\">welcome</a></p>"
    "<blockquote>quoted<br>line</blockquote><img src=\"cid:pic\"><img src=\"http://example.com/t.png\">"
    "</body></html>";

// What the parsers make of the fixtures, as fields; the child and the test compare these.
std::vector<std::string> parse_everything() {
  std::vector<std::string> out;
  const std::optional<ParsedMessage> message = in_reader::parse_message(charset_message());
  if (!message) return {"no message"};
  out.push_back(message->subject.value_or("(no subject)"));
  for (std::size_t i : message->text_body) out.push_back(message->parts[i].text);
  out.push_back(in_reader::sanitize_html(kHtml, {{"pic", "data:image/png;base64,AA=="}}, false));
  out.push_back(in_reader::html_to_text(kHtml));
  return out;
}

// What the reader does before it locks itself down: the first parse, in plain ASCII.
void warm_up() {
  in_reader::parse_message("From: a@example.com\r\nSubject: warm\r\n\r\nbody\r\n");
  in_reader::sanitize_html("<p>warm</p>", {}, false);
  in_reader::html_to_text("<p>warm</p>");
}

// ---- Tests ----

TEST(ReaderLockdown, ParsersWorkBehindTheWallsAndAProbeFindsEveryWayOutShut) {
  // Descriptors the parent holds, of each kind a subverted reader might want to reach.
  test::TempDir dir;
  const auto secret = dir / "secret.txt";
  std::ofstream(secret) << "the program's own file";
  const int file_fd = ::open(secret.c_str(), O_RDONLY);
  int pipe_fds[2];
  int socket_fds[2];
  ASSERT_GE(file_fd, 0);
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_fds), 0);
  struct Held {
    const char* kind;
    int fd;
  } const held[] = {{"file", file_fd}, {"pipe", pipe_fds[0]}, {"socket", socket_fds[0]}};
  const int parent = ::getpid();

  const ChildRun run = run_in_child([&] {
    std::string out;
    warm_up();
    put(out, flag(lockdown::limit_memory(kAllowance)));
    lockdown::keep_only_channel();
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls) && lockdown::refuse_new_processes()));
    // Standard output and error are closed too.
    put(out, flag(::fcntl(1, F_GETFD) < 0 && errno == EBADF && ::fcntl(2, F_GETFD) < 0 && errno == EBADF));
    for (const Held& h : held) put(out, refusals(lockdown::probe_lockdown(parent, h.fd, secret)));
    for (const std::string& field : parse_everything()) put(out, field);
    return out;
  });
  const std::vector<std::string> expected = parse_everything();

  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  ASSERT_EQ(run.fields.size(), 3 + std::size(held) + expected.size());
  EXPECT_EQ(run.fields[0], "1") << "limit_memory";
  EXPECT_EQ(run.fields[1], "1") << "lock_down, refuse_new_processes";
  EXPECT_EQ(run.fields[2], "1") << "descriptors 1 and 2 closed";
  for (std::size_t i = 0; i < std::size(held); ++i) EXPECT_EQ(run.fields[3 + i], kAllRefused) << held[i].kind;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.fields[3 + std::size(held) + i], expected[i]) << i;
  EXPECT_FALSE(std::filesystem::exists("/tmp/quillstork-probe-" + std::to_string(run.pid)));

  // The comparison means something only when the parent reads the fixtures right.
  ASSERT_EQ(expected.size(), 1 + std::size(kParts) + 2);
  EXPECT_EQ(expected[0], kSubjectUtf8);
  for (std::size_t i = 0; i < std::size(kParts); ++i) {
    EXPECT_EQ(expected[1 + i].substr(0, std::strlen(kParts[i].utf8)), kParts[i].utf8) << kParts[i].charset;
  }
  const std::string& sanitized = expected[1 + std::size(kParts)];
  EXPECT_NE(sanitized.find("data:image/png;base64,AA=="), std::string::npos) << sanitized;
  EXPECT_EQ(sanitized.find("alert"), std::string::npos) << sanitized;
  const std::string& text = expected[2 + std::size(kParts)];
  EXPECT_NE(text.find("> quoted"), std::string::npos) << text;

  ::close(file_fd);
  for (int fd : {pipe_fds[0], pipe_fds[1], socket_fds[0], socket_fds[1]}) ::close(fd);
}

TEST(ReaderLockdown, NothingIsWrittenToADescriptorButTheChannelEvenOneHeldBefore) {
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);
  const int kept = leak[1];  // open in the child: no keep_only_channel here, the filter alone refuses

  const ChildRun run = run_in_child([&] {
    std::string out;
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls)));
    char byte = 'x';
    iovec one{&byte, 1};
    msghdr message{};
    message.msg_iov = &one;
    message.msg_iovlen = 1;
    struct Attempt {
      const char* name;
      std::function<long()> call;
    } const attempts[] = {
        {"write", [&] { return static_cast<long>(::write(kept, &byte, 1)); }},
        {"writev", [&] { return static_cast<long>(::writev(kept, &one, 1)); }},
        {"pwrite", [&] { return static_cast<long>(::pwrite(kept, &byte, 1, 0)); }},
        {"sendto", [&] { return static_cast<long>(::sendto(kept, &byte, 1, 0, nullptr, 0)); }},
        {"sendmsg", [&] { return static_cast<long>(::sendmsg(kept, &message, 0)); }},
        {"dup", [&] { return static_cast<long>(::dup(kept)); }},
        {"fcntl F_DUPFD", [&] { return static_cast<long>(::fcntl(kept, F_DUPFD, 10)); }},
    };
    for (const Attempt& a : attempts) {
      errno = 0;
      const long r = a.call();
      put(out, std::string(a.name) + (r == -1 && errno == EPERM ? " refused" : " allowed"));
    }
    return out;
  });
  ::close(leak[1]);
  const std::string leaked = read_all(leak[0]);
  ::close(leak[0]);

  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  ASSERT_EQ(run.fields.size(), 8u);
  EXPECT_EQ(run.fields[0], "1") << "lock_down";
  for (std::size_t i = 1; i < run.fields.size(); ++i) {
    EXPECT_NE(run.fields[i].find(" refused"), std::string::npos) << run.fields[i];
  }
  EXPECT_EQ(leaked, "");
}

TEST(ReaderLockdown, TheMemoryLimitHoldsAndCannotBeRaised) {
  const ChildRun run = run_in_child([] {
    std::string out;
    put(out, flag(lockdown::limit_memory(64u << 20)));
    put(out, flag(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0));
    rlimit core{};
    put(out, flag(::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_max == 0));
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls)));
    // Twice the allowance cannot be mapped; raising the limit is refused.
    void* big = ::mmap(nullptr, 128u << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    put(out, flag(big == MAP_FAILED));
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    put(out, flag(::setrlimit(RLIMIT_AS, &unlimited) != 0));
    return out;
  });
  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  const std::vector<std::string> all_true(6, "1");
  EXPECT_EQ(run.fields, all_true)
      << "limit_memory, non-dumpable, no core, lock_down, mapping over the limit refused, raising refused";
}

TEST(ReaderLockdown, WithoutLandlockThePrivateRootHidesTheProgramAndTheUsersFiles) {
  // A file of the user's and a descriptor of the program's, which a reader must not reach.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path personal =
      std::filesystem::path(home) / ("quillstork-lockdown-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(personal) << "a file of the user's";
  const int held = ::open(personal.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const int parent = ::getpid();

  // An unprivileged user's reader maps itself into its namespace without root's leave, and
  // leaves its non-dumpable state as it found it.
  const struct {
    const char* name;
    uid_t uid;
  } rows[] = {{"this user", ::getuid()}, {"an unprivileged user", 65534}};
  std::vector<ChildRun> runs;
  for (const auto& row : rows) {
    runs.push_back(run_in_child([&] {
      std::string out;
      if (row.uid != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(row.uid, row.uid, row.uid) != 0 ||
                                    ::setresuid(row.uid, row.uid, row.uid) != 0)) {
        return out;
      }
      put(out, flag(lockdown::limit_memory(kAllowance)));
      lockdown::keep_only_channel();
      lockdown::Walls walls;
      walls.private_root = lockdown::enter_private_root();
      put(out, flag(walls.private_root));
      put(out, flag(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0));
      // Only the parsers' own files are there.
      std::string top;
      if (DIR* root = ::opendir("/")) {
        while (const dirent* entry = ::readdir(root)) {
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) top += entry->d_name;
        }
        ::closedir(root);
      }
      put(out, top);
      warm_up();
      put(out, flag(lockdown::lock_down(false, walls) && !walls.landlock && lockdown::refuse_new_processes()));
      put(out, refusals(lockdown::probe_lockdown(parent, held, personal)));
      for (const std::string& field : parse_everything()) put(out, field);
      return out;
    }));
  }
  const std::vector<std::string> expected = parse_everything();
  ::close(held);
  std::filesystem::remove(personal);

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::vector<std::string>& fields = runs[i].fields;
    EXPECT_TRUE(exited_cleanly(runs[i].status)) << runs[i].status;
    ASSERT_EQ(fields.size(), 6 + expected.size());
    EXPECT_EQ(fields[0], "1") << "limit_memory";
    // The kernel may refuse user namespaces; the reader then reads behind its other walls.
    const bool namespaces = test::user_namespaces_allowed(rows[i].uid);
    EXPECT_EQ(fields[1], flag(namespaces)) << "enter_private_root";
    EXPECT_EQ(fields[2], "1") << "still non-dumpable";
    EXPECT_EQ(fields[4], "1") << "lock_down without Landlock, refuse_new_processes";
    if (namespaces) {
      EXPECT_EQ(fields[3], "usr") << "what the root holds";
      EXPECT_EQ(fields[5], kAllRefused);
    }
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(fields[6 + k], expected[k]) << k;
  }
}

TEST(ReaderLockdown, NoThreadOrProcessStartsAfterTheLastWall) {
  const ChildRun run = run_in_child([] {
    std::string out;
    const auto thread_starts = [] {
      pthread_t thread;
      if (::pthread_create(
              &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0)
        return false;
      ::pthread_join(thread, nullptr);
      return true;
    };
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls)));
    // The system-call filter alone lets a thread start: the further wall is what stops it.
    put(out, flag(thread_starts()));
    put(out, flag(lockdown::refuse_new_processes()));
    put(out, std::string("a thread") + (thread_starts() ? " started" : " refused"));
    clone_args like_fork{};
    like_fork.exit_signal = SIGCHLD;
    struct Attempt {
      const char* name;
      std::function<long()> call;
    } const attempts[] = {
        {"fork", [] { return static_cast<long>(::fork()); }},
        {"clone", [] { return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }},
        {"clone3", [&] { return ::syscall(SYS_clone3, &like_fork, sizeof like_fork); }},
    };
    for (const Attempt& a : attempts) {
      const long pid = a.call();
      if (pid == 0) ::_exit(0);  // a child that started
      if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
      put(out, std::string(a.name) + (pid < 0 ? " refused" : " started"));
    }
    return out;
  });
  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  ASSERT_EQ(run.fields.size(), 7u);
  EXPECT_EQ(run.fields[0], "1") << "lock_down";
  EXPECT_EQ(run.fields[1], "1") << "a thread before the last wall";
  EXPECT_EQ(run.fields[2], "1") << "refuse_new_processes";
  for (std::size_t i = 3; i < run.fields.size(); ++i) {
    EXPECT_NE(run.fields[i].find(" refused"), std::string::npos) << run.fields[i];
  }
}

// After the last wall a process can abort, and send no other signal, to itself or to another: a
// reader that could stop or kill itself would pass its message's failure off as one from outside.
TEST(ReaderLockdown, AbortIsTheOnlySignalLeft) {
  const ChildRun run = run_in_child([]() -> std::string {
    std::string out;
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls) && lockdown::refuse_new_processes()));
    const pid_t self = ::getpid();
    const pid_t thread = static_cast<pid_t>(::syscall(SYS_gettid));
    const struct {
      const char* name;
      long result;
    } attempts[] = {
        {"SIGKILL to itself", ::syscall(SYS_kill, self, SIGKILL)},
        {"SIGSTOP to itself", ::syscall(SYS_kill, self, SIGSTOP)},
        {"SIGKILL to its thread", ::syscall(SYS_tgkill, self, thread, SIGKILL)},
        {"SIGSTOP to its thread", ::syscall(SYS_tgkill, self, thread, SIGSTOP)},
        {"SIGABRT to its parent", ::syscall(SYS_kill, ::getppid(), SIGABRT)},
    };
    for (const auto& a : attempts) put(out, std::string(a.name) + (a.result < 0 ? " refused" : " sent"));
    write_all(0, out);
    ::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  ASSERT_EQ(run.fields.size(), 6u);
  EXPECT_EQ(run.fields[0], "1") << "lock_down, refuse_new_processes";
  for (std::size_t i = 1; i < run.fields.size(); ++i) {
    EXPECT_NE(run.fields[i].find(" refused"), std::string::npos) << run.fields[i];
  }
}

// The channel's calls pass with the flags it uses and with no other; the futex operations of locks
// pass and those of priority inheritance and requeueing do not; a process counts its own processors
// only. The channel is a socket here, as a reader's is.
TEST(ReaderLockdown, TheChannelLocksAndProcessorsServeOnlyAsTheReaderUsesThem) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  write_all(ends[0], "yyy");  // for the receives that pass
  const pid_t parent = ::getpid();
  char byte = 'x';
  std::uint32_t word = 0, other = 0;
  cpu_set_t cpus;
  const auto futex = [&](int op, std::uint32_t value) {
    return ::syscall(SYS_futex, &word, op, value, nullptr, &other, 0);
  };
  const struct {
    const char* name;
    std::function<long()> call;
    bool allowed;
  } rows[] = {
      {"send", [&] { return static_cast<long>(::send(0, &byte, 1, 0)); }, true},
      {"send MSG_NOSIGNAL", [&] { return static_cast<long>(::send(0, &byte, 1, MSG_NOSIGNAL)); }, true},
      {"send MSG_OOB", [&] { return static_cast<long>(::send(0, &byte, 1, MSG_OOB)); }, false},
      {"send MSG_DONTROUTE", [&] { return static_cast<long>(::send(0, &byte, 1, MSG_DONTROUTE)); }, false},
      {"recv MSG_CMSG_CLOEXEC", [&] { return static_cast<long>(::recv(0, &byte, 1, MSG_CMSG_CLOEXEC)); }, true},
      {"recv MSG_OOB", [&] { return static_cast<long>(::recv(0, &byte, 1, MSG_OOB)); }, false},
      {"recv MSG_PEEK", [&] { return static_cast<long>(::recv(0, &byte, 1, MSG_PEEK)); }, false},
      {"FUTEX_WAIT_PRIVATE", [&] { return futex(FUTEX_WAIT_PRIVATE, 1); }, true},
      {"FUTEX_WAKE", [&] { return futex(FUTEX_WAKE, 1); }, true},
      {"FUTEX_WAIT_BITSET, real-time", [&] { return futex(FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 1); }, true},
      {"FUTEX_LOCK_PI", [&] { return futex(FUTEX_LOCK_PI_PRIVATE, 0); }, false},
      {"FUTEX_CMP_REQUEUE_PI", [&] { return futex(FUTEX_CMP_REQUEUE_PI_PRIVATE, 1); }, false},
      {"FUTEX_CMP_REQUEUE", [&] { return futex(FUTEX_CMP_REQUEUE_PRIVATE, 1); }, false},
      {"FUTEX_WAKE_OP", [&] { return futex(FUTEX_WAKE_OP_PRIVATE, 1); }, false},
      {"its own processors", [&] { return static_cast<long>(::sched_getaffinity(0, sizeof cpus, &cpus)); }, true},
      {"its parent's processors", [&] { return static_cast<long>(::sched_getaffinity(parent, sizeof cpus, &cpus)); },
       false},
  };
  const ChildRun run = run_in_child([&] {
    // The answers wait in memory, and go out once the pipe to the test is descriptor 0 again (dup3
    // onto the channel's number is allowed).
    const int answers = ::dup(0);
    ::dup2(ends[1], 0);
    std::string out;
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(true, walls) && lockdown::refuse_new_processes()));
    for (const auto& row : rows) {
      errno = 0;
      const long r = row.call();
      // Another's processors are refused as the kernel refuses a call it lacks.
      put(out, std::string(row.name) + (r < 0 && (errno == EPERM || errno == ENOSYS) ? " refused" : " allowed"));
    }
    ::syscall(SYS_dup3, answers, 0, 0);
    return out;
  });
  ::close(ends[0]);
  ::close(ends[1]);

  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  ASSERT_EQ(run.fields.size(), 1 + std::size(rows));
  EXPECT_EQ(run.fields[0], "1") << "lock_down, refuse_new_processes";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(run.fields[1 + i], std::string(rows[i].name) + (rows[i].allowed ? " allowed" : " refused"));
  }
}

// The filter alone decides here (no Landlock): reading opens pass, directories included, and
// every flag that writes, creates or truncates is refused, by open and by openat.
TEST(ReaderLockdown, OpensForReadingPassAndEveryWritingFlagIsRefused) {
  test::TempDir dir;
  const std::string existing = (dir / "kept.txt").string();
  const std::string fresh = (dir / "new.txt").string();
  std::ofstream(existing) << "kept";
  const struct {
    const char* name;
    std::string path;
    int flags;
    bool allowed;
  } rows[] = {
      {"a directory", dir.path().string(), O_RDONLY | O_DIRECTORY, true},
      {"a file", existing, O_RDONLY, true},
      {"a path", existing, O_PATH | O_NOFOLLOW, true},
      {"O_WRONLY", existing, O_WRONLY, false},
      {"O_RDWR", existing, O_RDWR, false},
      {"O_CREAT", fresh, O_RDONLY | O_CREAT, false},
      {"O_TRUNC", existing, O_RDONLY | O_TRUNC, false},
      {"O_APPEND", existing, O_RDONLY | O_APPEND, false},
      {"O_TMPFILE", dir.path().string(), O_RDWR | O_TMPFILE, false},
  };
  const ChildRun run = run_in_child([&] {
    std::string out;
    lockdown::Walls walls;
    put(out, flag(lockdown::lock_down(false, walls)));
    for (const auto& row : rows) {
      std::string result;
      for (const long fd : {static_cast<long>(::open(row.path.c_str(), row.flags | O_CLOEXEC, 0600)),
                            ::syscall(SYS_open, row.path.c_str(), row.flags | O_CLOEXEC, 0600)}) {
        result += fd >= 0 ? "opened " : errno == EPERM ? "refused " : std::string("failed ") + std::strerror(errno);
        if (fd >= 0) ::close(static_cast<int>(fd));
      }
      put(out, result);
    }
    return out;
  });
  EXPECT_TRUE(exited_cleanly(run.status)) << run.status;
  ASSERT_EQ(run.fields.size(), 1 + std::size(rows));
  EXPECT_EQ(run.fields[0], "1") << "lock_down";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(run.fields[1 + i], rows[i].allowed ? "opened opened " : "refused refused ") << rows[i].name;
  }
  std::ifstream kept(existing);
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "kept");
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
}  // namespace qs
