// The headless host: a HeadlessShell running the real setup hook and start routine against a data
// directory (QUILLSTORK_DATA_DIR points at it while the host lives), with the real command
// dispatcher as its command handler. Tests call commands by name, as a page of a given window
// would, and read the answers, the recorded windows and the emitted events.
// Needs the private keyring of tests/support/with_keyring.sh. A host may be used from any thread;
// its destructor waits until every call it started has been answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "shell/instance.hpp"
#include "support/headless_shell.hpp"

namespace qs::test {

// One answer as the page receives it: resolved with a JSON text, or rejected with a JSON value.
struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
  // A failed comparison shows the answer's text.
  friend void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "rejected ") << a.json; }
};

class HeadlessHost {
 public:
  // Points QUILLSTORK_DATA_DIR at `data_dir` and, unless told not to, runs the setup hook on the
  // event loop as the shell does when its loop starts.
  explicit HeadlessHost(std::filesystem::path data_dir, bool run_setup = true);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  HeadlessShell& shell() { return *shell_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The setup hook's failure text, when it failed.
  const std::optional<std::string>& setup_error() const { return setup_error_; }
  // The setup hook found another instance on the data directory and asked it to show itself.
  bool handed_over() const { return handed_over_; }

  // Calls a command (or a window built-in, "plugin:window|minimize" ...) from the window `label`
  // with the arguments as the page's JSON text, and waits for the answer. The built-in
  // "plugin:test|reject" {"value": any} rejects with that value (a test hook of this host only);
  // "plugin:test|seed" fills the store (host_seed.hpp); "plugin:test|dialogs" {"save", "open",
  // "folder", "files"} makes the file dialogs answer those paths, "files" a list for the pick of
  // several files (recording the desktop, below, if it was not yet) and answers {"asked": [one
  // line per dialog shown]}; "plugin:test|drop" {"label", "paths"} hands files dropped on that
  // window to the window-event handler, as the desktop's drop would.
  Answer call(std::string_view name, std::string_view args_json = "{}", std::string_view label = "main");
  // The same without waiting: `done` runs once, on the thread that answers.
  void call_async(std::string_view name, std::string_view args_json, std::string_view label,
                  std::function<void(Answer)> done);
  // Waits until every call started so far has been answered; false on time-out.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Puts a recording opener and scripted file dialogs in place of the desktop's for the host's
  // life, and answers the test hook "plugin:test|opened" (-> {"files", "links"} handed to the
  // opener).
  void record_desktop();

 private:
  void deliver(const std::string& name, const std::string& args_json, const std::string& label,
               std::function<void(Answer)> done);
  void builtin(const std::string& name, const nlohmann::json& args, const std::string& label,
               const std::function<void(Answer)>& done);

  std::filesystem::path data_dir_;
  std::optional<std::string> saved_env_;
  std::unique_ptr<HeadlessShell> shell_;
  std::unique_ptr<InstanceGuard> instance_;  // destroyed before the shell it shows, after the workers end
  std::optional<std::string> setup_error_;
  bool handed_over_ = false;

  struct RecordedDesktop;
  std::shared_ptr<RecordedDesktop> desktop_;

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_ = 0;
};

}  // namespace qs::test
