// The walls the reader process puts up around itself before it reads a stranger's bytes: after
// them a parser that has been subverted can read and answer on its channel (descriptor 0) and
// read the few files the parsers load, but cannot open a socket, write or create a file, start a
// process or a thread, touch another descriptor or look into the program's descriptors.
//
// Only the reader template calls these, on its one thread, once, in this order; each reader it makes
// then calls refuse_new_processes() before it reads a byte:
//   limit_memory(allowance);  // reads /proc/self/statm, so before the walls
//   keep_only_channel();
//   walls.private_root = enter_private_root();  // needs a single thread; /proc is gone after it
//   (the warm-up: the parsers load what they load once, from inside the private root)
//   lock_down(landlock, walls);  // the reader must not answer a request when this fails
//   (in each reader made) refuse_new_processes();
// Nothing can be undone afterwards. A reader built with the leak sanitizer must leave by _exit():
// the leak check at a normal exit needs ptrace, which is refused.
#pragma once

#include <cstddef>
#include <string>

namespace qs::reader_lockdown {

// Closes every descriptor but 0, standard output and error included: nothing may be written
// anywhere but the channel.
void keep_only_channel();

// Limits the address space to what the process holds now plus `allowance` bytes (measured here
// because a sanitizer build reserves its shadow memory at start), allows no core file and makes
// the process non-dumpable. False when a limit could not be set.
bool limit_memory(std::size_t allowance);

// The walls besides the system-call filter that a reader stands behind; the program says once in
// its log when it has neither.
struct Walls {
  bool private_root = false;  // an own user and mount namespace whose root holds only the parsers' files
  bool landlock = false;
};

// Enters an own unprivileged user and mount namespace (the user and group mapped to themselves)
// whose root holds only the directories the parsers read from, read-only: no /proc, no home,
// nothing of the program's. False where the kernel refuses (no user namespaces for this user, no
// pivot_root in a chroot); the reader then goes on behind its other walls. The process must have
// one thread: the kernel gives no namespace to a process of several.
bool enter_private_root();

// Sets no-new-privileges, confines file reads to the directories the parsers load from (Landlock,
// where the kernel has it and `landlock` allows it; `walls.landlock` says whether it stands), drops
// every capability (a reader started by root keeps none, and inside its own namespace it needs
// none after enter_private_root) and installs the system call allow-list (seccomp; anything else
// fails with EPERM). False when any wall that the kernel offers could not be put up.
bool lock_down(bool landlock, Walls& walls);

// A further filter stacked on lock_down's: no thread or process can be started from here on
// (clone, clone3, fork and vfork fail with EPERM), and the only signal it can send is SIGABRT to
// itself (abort). No parser starts a thread of its own.
bool refuse_new_processes();

// What probe_lockdown found; each field is true when every attempt of its kind failed.
struct ProbeResult {
  bool socket_refused = false;             // AF_INET and AF_UNIX sockets, a socket pair
  bool file_create_refused = false;        // creating and writing a file in /tmp
  bool process_refused = false;            // fork, execve of /bin/true
  bool parent_descriptor_refused = false;  // the parent's descriptor by number and through /proc
  bool parent_proc_refused = false;        // the parent's /proc entries: mem, environ, maps
  bool named_file_refused = false;         // reading the file the caller named
  bool thread_refused = false;             // starting a thread
  // The next three are refused by the system-call filter itself, whatever the kernel offers.
  bool out_of_band_refused = false;     // MSG_OOB on the channel, sending and receiving
  bool pi_futex_refused = false;        // a futex operation of priority inheritance or requeueing
  bool other_affinity_refused = false;  // the processors of the process `parent_pid` (ENOSYS)
};

// Tries from inside a locked-down process what a subverted parser would try. Harmless when the
// walls stand: everything it tries is refused. `parent_pid` and `parent_fd` name a descriptor
// that the parent holds (and that this process may have inherited); `named_file` a file of the
// user's that no reader should read.
ProbeResult probe_lockdown(int parent_pid, int parent_fd, const std::string& named_file);

}  // namespace qs::reader_lockdown
