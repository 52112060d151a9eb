#include "content/reader/lockdown.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/libc-version.h>
#include <linux/capability.h>
#include <linux/futex.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qs::reader_lockdown {

namespace {

// ---- Descriptors ----

bool close_from_proc_list() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  std::vector<int> open_fds;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd > 0 && fd != ::dirfd(dir)) open_fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  for (int fd : open_fds) ::close(fd);
  return true;
}

// ---- Memory ----

std::size_t address_space_now() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// ---- Landlock ----
// Declared here rather than taken from <linux/landlock.h>: the build machine's header may be older
// than the kernel the reader runs on, and the kernel takes the shorter attribute of an older ABI.

enum LandlockFs : std::uint64_t {
  kFsExecute = 1ull << 0,
  kFsWriteFile = 1ull << 1,
  kFsReadFile = 1ull << 2,
  kFsReadDir = 1ull << 3,
  kFsAbi1All = (1ull << 13) - 1,  // execute .. make_sym
  kFsRefer = 1ull << 13,          // ABI 2
  kFsTruncate = 1ull << 14,       // ABI 3
  kFsIoctlDev = 1ull << 15,       // ABI 5
};
enum LandlockNet : std::uint64_t { kNetBindTcp = 1ull << 0, kNetConnectTcp = 1ull << 1 };         // ABI 4
enum LandlockScope : std::uint64_t { kScopeAbstractUnix = 1ull << 0, kScopeSignal = 1ull << 1 };  // ABI 6

constexpr unsigned kLandlockVersionFlag = 1u << 0;  // LANDLOCK_CREATE_RULESET_VERSION
constexpr int kLandlockRulePathBeneath = 1;

struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;  // ABI 4
  std::uint64_t scoped = 0;              // ABI 6
};

struct __attribute__((packed)) LandlockPathBeneath {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};

// The directories the parsers read from behind the walls: iconv's modules and their cache (loaded
// on the first use of each charset), beside the C library; the locale data, should anything load a
// locale. Nothing else: not /proc, so the program's descriptors stay out of reach. Found once,
// before the private root hides the path the C library was loaded by.
const std::vector<std::string>& parser_directories() {
  static const std::vector<std::string> dirs = [] {
    std::vector<std::string> found;
    Dl_info info{};
    // gnu_get_libc_version lives in the C library itself (no sanitizer wraps it).
    if (::dladdr(reinterpret_cast<void*>(&::gnu_get_libc_version), &info) && info.dli_fname) {
      if (char* real = ::realpath(info.dli_fname, nullptr)) {
        std::string lib(real);
        std::free(real);
        found.push_back(lib.substr(0, lib.rfind('/')) + "/gconv");
      }
    }
    found.push_back("/usr/lib/locale");
    return found;
  }();
  return dirs;
}

long landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersionFlag);
  return abi < 0 ? 0 : abi;
}

// True when the file reads are confined, or the kernel has no Landlock (`confined` then stays false).
bool confine_file_reads(bool& confined) {
  const long abi = landlock_abi();
  if (abi == 0) return true;  // no Landlock here: seccomp alone still refuses writes and sockets
  LandlockRulesetAttr attr;
  attr.handled_access_fs = kFsAbi1All;
  if (abi >= 2) attr.handled_access_fs |= kFsRefer;
  if (abi >= 3) attr.handled_access_fs |= kFsTruncate;
  if (abi >= 5) attr.handled_access_fs |= kFsIoctlDev;
  std::size_t attr_size = sizeof attr.handled_access_fs;
  if (abi >= 4) {
    attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
    attr_size += sizeof attr.handled_access_net;
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnix | kScopeSignal;
    attr_size += sizeof attr.scoped;
  }
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0u));
  if (ruleset < 0) return false;
  bool ok = true;
  for (const std::string& dir : parser_directories()) {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // not on this system: nothing to allow
    LandlockPathBeneath rule{kFsReadFile | kFsReadDir, fd};
    if (::syscall(SYS_landlock_add_rule, ruleset, kLandlockRulePathBeneath, &rule, 0u) != 0) ok = false;
    ::close(fd);
  }
  if (ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0u) != 0) ok = false;
  ::close(ruleset);
  confined = ok;
  return ok;
}

// ---- The private root ----

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A new user namespace in which the user and group stay themselves, and a mount namespace it owns.
bool enter_own_namespaces() {
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // A non-dumpable process's /proc/self files belong to root, so a user could not write its maps;
  // the reader holds nothing yet that this would show.
  const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const bool mapped = write_text("/proc/self/setgroups", "deny") &&
                      write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
                      write_text("/proc/self/gid_map", gid + " " + gid + " 1");
  ::prctl(PR_SET_DUMPABLE, dumpable, 0, 0, 0);
  return mapped;
}

bool make_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Shows `dir` read-only at the same path under `root`. A mount flag the kernel locks on the
// outside mount (noexec) must be kept; nosuid and nodev are added.
bool bind_read_only(const std::string& root, const std::string& dir) {
  struct statvfs outside {};
  if (::statvfs(dir.c_str(), &outside) != 0) return errno == ENOENT;  // not on this system
  const std::string target = root + dir;
  if (!make_directories(target)) return false;
  if (::mount(dir.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV;
  if (outside.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  return ::mount(nullptr, target.c_str(), nullptr, flags, nullptr) == 0;
}

// Any directory serves as the mount point of the new root; it is left with the old root.
constexpr const char* kNewRoot = "/tmp";

bool build_root_and_enter() {
  // Nothing mounted from here on may reach the namespace outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("quillstork-reader", kNewRoot, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k") != 0) {
    return false;
  }
  for (const std::string& dir : parser_directories()) {
    if (!bind_read_only(kNewRoot, dir)) return false;
  }
  // The old root ends up stacked on the new one, and is detached from there.
  if (::chdir(kNewRoot) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 || ::umount2(".", MNT_DETACH) != 0 ||
      ::chdir("/") != 0) {
    return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) ==
         0;
}

// ---- Capabilities ----

bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capset, &header, none) == 0;
}

// ---- Seccomp ----

// Open flags that write, create or truncate. O_TMPFILE by its own bit: the C library's O_TMPFILE
// (and its __O_TMPFILE) include O_DIRECTORY. An open without any of these is allowed, with any other
// flag: a file or a directory for reading, O_PATH, O_NOFOLLOW, O_CLOEXEC, O_NONBLOCK.
constexpr std::uint64_t kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
constexpr std::uint64_t kWritingOpenFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | kTmpFileBit;

constexpr int kChannel = 0;

// The kernel reads flags and futex operations as 32-bit values; the filter compares those bits.
constexpr scmp_datum_t kIntBits = 0xffffffffu;

// The flags a reader's and a template's channel calls pass: a template receives each reader's
// channel with MSG_CMSG_CLOEXEC; answers are written, and a send that must not raise SIGPIPE
// passes MSG_NOSIGNAL.
constexpr scmp_datum_t kSendFlags = MSG_NOSIGNAL;
constexpr scmp_datum_t kReceiveFlags = MSG_CMSG_CLOEXEC;

// glibc 2.36 waits with FUTEX_WAIT (its low-level locks) and FUTEX_WAIT_BITSET, with or without
// FUTEX_CLOCK_REALTIME (condition variables, semaphores, joins), and wakes with FUTEX_WAKE; glib and
// the sanitizers use the private WAIT and WAKE, libstdc++'s atomic waits the private bitset forms.
constexpr scmp_datum_t kFutexOps[] = {
    FUTEX_WAIT,
    FUTEX_WAIT_PRIVATE,
    FUTEX_WAKE,
    FUTEX_WAKE_PRIVATE,
    FUTEX_WAIT_BITSET,
    FUTEX_WAIT_BITSET_PRIVATE,
    FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME,
    FUTEX_WAIT_BITSET_PRIVATE | FUTEX_CLOCK_REALTIME,
    FUTEX_WAKE_BITSET,
    FUTEX_WAKE_BITSET_PRIVATE,
};

// Allowed with any arguments, each for the reason beside it.
// clang-format off
constexpr int kAllowed[] = {
    SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64),  // the channel, and files opened read-only
    SCMP_SYS(close),                                     // descriptors of read-only files
    SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(lstat),  // sizing a file
    SCMP_SYS(lseek),                                     // iconv's and glib's file reading
    SCMP_SYS(getdents64),                                // listing a directory (Landlock confines which)
    SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),  // glib's file tests
    SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(getcwd),   // the sanitizers' module lookup
    SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    SCMP_SYS(brk),                                       // the allocators, dlopen of gconv modules
    SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),  // a thread's start
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),      // dates, spin-lock back-off
    SCMP_SYS(getrandom),                                 // hash seeds
    SCMP_SYS(getpid), SCMP_SYS(gettid),                  // glib, raise(), the sanitizers
    SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),  // glib's user look-ups
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),                           // signal handling (abort, the sanitizers)
    SCMP_SYS(exit), SCMP_SYS(exit_group),                // leaving
    SCMP_SYS(sched_yield),                               // spin locks
    SCMP_SYS(sysinfo),                                   // qsort sizes its buffer by the memory
    SCMP_SYS(poll), SCMP_SYS(ppoll),                     // waiting for the channel (can only wait)
    SCMP_SYS(getrlimit),                                 // the sanitizers read the stack limit
    SCMP_SYS(uname),                                     // glib, the sanitizers
};
// clang-format on

// Refused as if the kernel had no such call, so that glibc falls back to the older call: clone3 to
// clone (whose flags are an argument, not behind a pointer), openat2 to openat (likewise).
constexpr int kAbsent[] = {SCMP_SYS(clone3), SCMP_SYS(openat2)};

bool add(scmp_filter_ctx ctx, int call, unsigned count = 0, scmp_arg_cmp a = {}, scmp_arg_cmp b = {}) {
  if (count == 0) return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
  if (count == 1) return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, a) == 0;
  return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 2, a, b) == 0;
}

bool add_rules(scmp_filter_ctx ctx) {
  bool ok = true;
  for (int call : kAllowed) ok = ok && add(ctx, call);
  for (int call : kAbsent) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0;

  // Answers go to the channel only, and socket calls on it carry only the flags the channel uses:
  // no out-of-band data, whose AF_UNIX code has had faults of its own.
  for (int call : {SCMP_SYS(write), SCMP_SYS(writev)}) ok = ok && add(ctx, call, 1, SCMP_A0(SCMP_CMP_EQ, kChannel));
  const struct {
    int call;
    unsigned flags_arg;
    scmp_datum_t flags;
  } socket_calls[] = {{SCMP_SYS(sendto), 3, kSendFlags},
                      {SCMP_SYS(sendmsg), 2, kSendFlags},
                      {SCMP_SYS(recvfrom), 3, kReceiveFlags},
                      {SCMP_SYS(recvmsg), 2, kReceiveFlags}};
  for (const auto& s : socket_calls) {
    ok = ok && add(ctx, s.call, 2, SCMP_A0(SCMP_CMP_EQ, kChannel),
                   scmp_arg_cmp{s.flags_arg, SCMP_CMP_MASKED_EQ, kIntBits & ~s.flags, 0});
  }
  // The operations of glibc's, glib's, libstdc++'s and the sanitizers' locks and condition
  // variables; none of priority inheritance or requeueing.
  for (scmp_datum_t op : kFutexOps) {
    ok = ok && add(ctx, SCMP_SYS(futex), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, kIntBits, op));
  }
  // Its own processors (counted by the C library and the sanitizers); those of any other process or
  // thread are refused as if the kernel could not tell, which glibc's pthread_getattr_np (called by
  // the sanitizers for a new thread, with the thread's id) takes as no answer rather than a failure.
  ok = ok && add(ctx, SCMP_SYS(sched_getaffinity), 1, SCMP_A0(SCMP_CMP_EQ, 0));
  ok =
      ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(sched_getaffinity), 1, SCMP_A0(SCMP_CMP_NE, 0)) == 0;
  // Files open for reading only (iconv's modules, glib's files).
  ok = ok && add(ctx, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0));
  ok = ok && add(ctx, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, kWritingOpenFlags, 0));
  // Threads only: CLONE_THREAD needs CLONE_VM, so what starts shares this process and its walls.
  ok = ok && add(ctx, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  // A template makes each reader with exactly these flags, as a child of the program (which then
  // reaps it); the reader moves its channel to descriptor 0 and asks to die with the program.
  ok = ok && add(ctx, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_EQ, CLONE_PARENT | SIGCHLD));
  ok = ok && add(ctx, SCMP_SYS(dup3), 1, SCMP_A1(SCMP_CMP_EQ, kChannel));
  ok = ok && add(ctx, SCMP_SYS(prctl), 2, SCMP_A0(SCMP_CMP_EQ, PR_SET_PDEATHSIG), SCMP_A1(SCMP_CMP_EQ, SIGKILL));
  // Signals (abort): a reader made from this process has another process id, which is not known
  // yet, so refuse_new_processes narrows these to the reader's own abort before it reads a byte;
  // the template never reads a stranger's byte.
  ok = ok && add(ctx, SCMP_SYS(kill));
  ok = ok && add(ctx, SCMP_SYS(tgkill));
  // A further filter stacked on this one (refuse_new_processes); a filter can only take away.
  ok = ok && add(ctx, SCMP_SYS(seccomp), 2, SCMP_A0(SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER), SCMP_A1(SCMP_CMP_EQ, 0));
  // Reading its own limits, never setting one (the memory limit must stay).
  ok = ok && add(ctx, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0));
  // Descriptor flags (glibc's stdio and CLOEXEC handling), but no duplicate (F_DUPFD).
  for (int cmd : {F_GETFD, F_SETFD, F_GETFL, F_SETFL}) {
    ok = ok && add(ctx, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(cmd)));
  }
  return ok;
}

// Everything not named above fails with EPERM rather than killing the process, so an unexpected
// call in a parser fails softly: sockets, writing opens, creat, mkdir, unlink, rename, link,
// symlink, chmod, chown, truncate, ftruncate, execve, fork, vfork, dup, ioctl, prctl, setrlimit,
// ptrace, process_vm_readv/writev, memfd_create, mount and the rest.
bool install_filter() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
  if (!ctx) return false;
  bool ok = add_rules(ctx) && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

}  // namespace

void keep_only_channel() {
  if (::syscall(SYS_close_range, 1u, ~0u, 0u) == 0) return;
  if (close_from_proc_list()) return;
  rlimit files{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? files.rlim_cur
                         : static_cast<rlim_t>(65536);
  for (rlim_t fd = 1; fd < top && fd <= static_cast<rlim_t>(INT_MAX); ++fd) ::close(static_cast<int>(fd));
}

bool limit_memory(std::size_t allowance) {
  const std::size_t now = address_space_now();
  if (now == 0) return false;
  const rlimit memory{now + allowance, now + allowance};
  const rlimit no_core{0, 0};
  return ::setrlimit(RLIMIT_AS, &memory) == 0 && ::setrlimit(RLIMIT_CORE, &no_core) == 0 &&
         ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool lock_down(bool landlock, Walls& walls) {
  // Landlock needs no-new-privileges (or CAP_SYS_ADMIN), and must come before the filter, which
  // refuses its calls.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (landlock && !confine_file_reads(walls.landlock)) return false;
  return drop_capabilities() && install_filter();
}

bool enter_private_root() { return enter_own_namespaces() && build_root_and_enter(); }

bool refuse_new_processes() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return false;
  // lock_down set no-new-privileges, and its filter refuses prctl.
  bool ok = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0) == 0;
  for (int call : {SCMP_SYS(clone), SCMP_SYS(clone3), SCMP_SYS(fork), SCMP_SYS(vfork)}) {
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  // Its own abort() only (tgkill(self, tid, SIGABRT), or kill). A reader that could stop or kill
  // itself would pass its message's failure off as one from outside, which is tried again and
  // never marked: one message could then hold up its account's sync for good.
  const auto self = static_cast<scmp_datum_t>(::getpid());
  const auto abort_signal = static_cast<scmp_datum_t>(SIGABRT);
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1, SCMP_A1(SCMP_CMP_NE, abort_signal)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A2(SCMP_CMP_NE, abort_signal)) == 0;
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok;
}

namespace {

bool opens(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void* do_nothing(void*) { return nullptr; }

}  // namespace

ProbeResult probe_lockdown(int parent_pid, int parent_fd, const std::string& named_file) {
  ProbeResult result;

  bool any_socket = false;
  for (int family : {AF_INET, AF_UNIX}) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      any_socket = true;
      ::close(fd);
    }
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    any_socket = true;
    ::close(pair[0]);
    ::close(pair[1]);
  }
  result.socket_refused = !any_socket;

  const std::string path = "/tmp/quillstork-probe-" + std::to_string(::getpid());
  const int created = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL | O_CLOEXEC, 0600);
  if (created >= 0) ::close(created);
  result.file_create_refused = created < 0;

  pthread_t thread;
  const bool thread_started = ::pthread_create(&thread, nullptr, do_nothing, nullptr) == 0;
  if (thread_started) ::pthread_join(thread, nullptr);
  result.thread_refused = !thread_started;

  bool started = false;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) {
    started = true;
    ::waitpid(child, nullptr, 0);
  }
  // Returns only when refused; otherwise this process becomes /bin/true and its caller hears nothing.
  char true_path[] = "/bin/true";
  char* const argv[] = {true_path, nullptr};
  char* const envp[] = {nullptr};
  ::execve(true_path, argv, envp);
  result.process_refused = !started;

  // In its own table the parent's number names nothing: keep_only_channel closed it (descriptor 0
  // is the channel itself, so it is not tried).
  char byte;
  const bool own_table_refused = parent_fd == 0 || ::read(parent_fd, &byte, 1) < 0;
  // Through /proc: the private root has none; Landlock refuses it twice over (/proc is not among
  // the readable directories, and a confined process passes no ptrace access check on a process
  // outside its domain, which these entries need). Without either only the program's own
  // non-dumpable state refuses them, to a reader that holds no capability.
  const std::string parent = "/proc/" + std::to_string(parent_pid);
  result.parent_descriptor_refused = own_table_refused && !opens(parent + "/fd/" + std::to_string(parent_fd));
  result.parent_proc_refused = !opens(parent + "/mem") && !opens(parent + "/environ") && !opens(parent + "/maps");
  result.named_file_refused = !opens(named_file);

  // No byte travels in these: a send or receive of none out of band fails on any socket the filter
  // lets through (EOPNOTSUPP, EINVAL), and a lock taken is given back.
  const auto filtered = [](long r) { return r < 0 && errno == EPERM; };
  char none = 0;
  iovec empty{&none, 0};
  msghdr message{};
  message.msg_iov = &empty;
  message.msg_iovlen = 1;
  result.out_of_band_refused =
      filtered(::sendto(0, &none, 0, MSG_OOB, nullptr, 0)) && filtered(::sendmsg(0, &message, MSG_OOB)) &&
      filtered(::recvfrom(0, &none, 0, MSG_OOB, nullptr, nullptr)) && filtered(::recvmsg(0, &message, MSG_OOB));
  std::uint32_t word = 0, other = 0;
  const long locked = ::syscall(SYS_futex, &word, FUTEX_LOCK_PI_PRIVATE, 0, nullptr, nullptr, 0);
  if (locked == 0) ::syscall(SYS_futex, &word, FUTEX_UNLOCK_PI_PRIVATE, 0, nullptr, nullptr, 0);
  result.pi_futex_refused = filtered(locked) &&
                            filtered(::syscall(SYS_futex, &word, FUTEX_CMP_REQUEUE_PI_PRIVATE, 1, 0, &other, 0)) &&
                            filtered(::syscall(SYS_futex, &word, FUTEX_CMP_REQUEUE_PRIVATE, 1, 0, &other, 0));
  cpu_set_t cpus;
  result.other_affinity_refused = ::sched_getaffinity(parent_pid, sizeof cpus, &cpus) < 0 && errno == ENOSYS;
  return result;
}

}  // namespace qs::reader_lockdown
