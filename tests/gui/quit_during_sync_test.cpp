// The real program quit (its window closed) while its first sync is storing mail. The sync workers
// are never joined and go on storing while the program ends: it must end cleanly (under the
// sanitizers: no read of freed memory at exit), and the next start must complete the mailbox with
// every message once, each with its file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_state.hpp"
#include "store/message_files.hpp"
#include "store/sqlite.hpp"
#include "support/child_process.hpp"
#include "support/dovecot.hpp"
#include "support/headless_host.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

// Last: Xlib defines short macros (None, Status, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Enough that the first sync of the sanitizer build is still storing when the window closes.
constexpr int kMessages = 3000;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether any sealed message file exists below `mail`.
bool has_message_file(const fs::path& mail) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(mail, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".qsx") return true;
  }
  return false;
}

// Asks each shown top-level window of process `pid` to close, as a window manager's close button
// does (WM_DELETE_WINDOW). Answers how many were asked.
int close_windows_of(pid_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  int asked = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &value) != Success ||
          !value)
        continue;
      const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
      XFree(value);
      XWindowAttributes attrs{};
      if (!ours || !XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(delete_window);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &ev);
      ++asked;
    }
    if (children) XFree(children);
  }
  XFlush(d);
  XCloseDisplay(d);
  return asked;
}

std::string raw_message(int n) {
  const std::string id = std::to_string(n);
  return "From: Sender " + id + " <s" + id + "@example.org>\r\nTo: alice@example.org\r\nSubject: message " + id +
         "\r\nMessage-ID: <" + id + "@quit.example>\r\nDate: Tue, 04 Mar 2025 10:00:00 +0000\r\n\r\nbody " + id +
         "\r\n";
}

TEST(QuitDuringSync, TheProgramEndsCleanlyAndTheNextStartLosesNoMail) {
  Dovecot imap({.users = {{"alice", "secret"}}, .mailboxes = {}, .rawlog = false});
  std::vector<std::string> raws;
  for (int i = 0; i < kMessages; ++i) raws.push_back(raw_message(i));
  imap.seed("alice", "INBOX", raws);

  TempDir data;
  const fs::path dir = data / "data";
  {
    // A store with the account and its password, and no worker yet (the host started without it).
    HeadlessHost host(dir);
    ASSERT_EQ(host.setup_error(), std::nullopt);
    const nlohmann::json doc = {
        {"accounts", {{{"id", 1}, {"name", "Alice"}, {"email", "alice@example.org"}, {"password", "secret"}}}},
        {"sql", {"UPDATE accounts SET imap_port = " + std::to_string(imap.tls_port()) + ", username = 'alice'"}}};
    ASSERT_TRUE(host.call("plugin:test|seed", doc.dump()).ok);
  }

  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillstork";
  const fs::path log = data / "program.log";
  ::setenv("QUILLSTORK_DATA_DIR", dir.c_str(), 1);
  {
    ChildProcess app({program.string()}, log);
    ::unsetenv("QUILLSTORK_DATA_DIR");
    auto ended = [&] { return app.exited().has_value(); };
    // The first sync has stored mail and goes on.
    ASSERT_TRUE(wait_until([&] { return ended() || has_message_file(dir / "mail"); }, 300s));
    ASSERT_FALSE(ended()) << read_file(log);
    ASSERT_TRUE(wait_until([&] { return ended() || close_windows_of(app.pid()) > 0; }, 60s)) << "no window shown";
    ASSERT_TRUE(wait_until(ended, 120s)) << "the program did not end once its window closed";
    const int status = *app.exited();
    const std::string out = read_file(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
  }

  // The next start completes the mailbox: every message once, each with its file.
  HeadlessHost again(dir);
  ASSERT_EQ(again.setup_error(), std::nullopt);
  auto rows = [&] {
    auto db = again.shell().app_state()->main_db.lock();
    Stmt st = db->prepare("SELECT count(*), count(DISTINCT message_id) FROM messages");
    st.step();
    return std::pair(st.get_i64(0), st.get_i64(1));
  };
  EXPECT_TRUE(wait_until([&] { return rows().first >= kMessages; }, 300s)) << rows().first;
  EXPECT_EQ(rows(), (std::pair<std::int64_t, std::int64_t>(kMessages, kMessages)));
  auto db = again.shell().app_state()->main_db.lock();
  Stmt st = db->prepare("SELECT id, account_id FROM messages");
  int unreadable = 0;
  while (st.step()) {
    try {
      read_message_body(dir, st.get_i64(1), st.get_i64(0));
    } catch (const std::exception&) {
      ++unreadable;
    }
  }
  EXPECT_EQ(unreadable, 0);
}

}  // namespace
}  // namespace qs::test
