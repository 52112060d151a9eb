#include "support/headless_host.hpp"

#include <stdlib.h>

#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/opener.hpp"
#include "shell/capability.hpp"
#include "shell/start.hpp"
#include "shell/window_events.hpp"
#include "support/host_seed.hpp"
#include "support/recording_opener.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/thread_names.hpp"
#include "sync/context.hpp"
#include "util/json_write.hpp"

namespace qs::test {

HeadlessHost::HeadlessHost(std::filesystem::path data_dir, bool run_setup) : data_dir_(std::move(data_dir)) {
  if (const char* old = ::getenv("QUILLSTORK_DATA_DIR")) saved_env_ = old;
  ::setenv("QUILLSTORK_DATA_DIR", data_dir_.c_str(), 1);
  shell_ = std::make_unique<HeadlessShell>();
  if (!run_setup) return;
  try {
    shell_->run_on_loop([this] {
      instance_ = setup_app(*shell_);
      handed_over_ = !instance_;
    });
  } catch (const std::exception& e) {
    setup_error_ = e.what();
  }
}

namespace {

// Workers report through the shell: they end before it does. True once none is left.
bool stop_sync_workers(const AppStatePtr& state) {
  if (!state) return true;
  std::vector<std::int64_t> ids;
  {
    auto workers = state->sync_context->workers.lock();
    for (const auto& [id, handle] : *workers) ids.push_back(id);
  }
  for (std::int64_t id : ids) stop_sync_worker(*state->sync_context, id);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // IDLE watchers share the worker's stop and hold a TLS connection of their own.
  while ((thread_running("qs-sync-") || thread_running("qs-idle-")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !thread_running("qs-sync-") && !thread_running("qs-idle-");
}

// The indexer ends once its wake-up sender is gone; a test process must not exit while that thread
// is still letting go of its connection.
bool stop_indexer(const AppStatePtr& state) {
  if (!state) return true;
  state->sync_context->indexer_wake.lock()->reset();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_running("qs-indexer") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !thread_running("qs-indexer");
}

// The pass over marked messages ends by itself, at once on a store without any.
bool wait_for_mark_healing() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_running("qs-heal") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return !thread_running("qs-heal");
}

}  // namespace

// The scripted dialogs behind a lock: commands ask them on the runtime's threads while the test
// hooks change them on the event loop.
struct HeadlessHost::RecordedDesktop : FileDialogs {
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::mutex mutex;
  ScriptedDialogs dialogs;

  std::optional<std::filesystem::path> pick_save_path(const std::string& owner, const std::string& title,
                                                      const std::string& name,
                                                      const std::vector<FileFilter>& filters) override {
    std::lock_guard l(mutex);
    return dialogs.pick_save_path(owner, title, name, filters);
  }
  std::vector<std::filesystem::path> pick_open_files(const std::string& owner, const std::string& title,
                                                     const std::vector<FileFilter>& filters) override {
    std::lock_guard l(mutex);
    return dialogs.pick_open_files(owner, title, filters);
  }
  std::optional<std::filesystem::path> pick_open_file(const std::string& owner, const std::string& title,
                                                      const std::vector<FileFilter>& filters) override {
    std::lock_guard l(mutex);
    return dialogs.pick_open_file(owner, title, filters);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& owner, const std::string& title) override {
    std::lock_guard l(mutex);
    return dialogs.pick_folder(owner, title);
  }
};

void HeadlessHost::record_desktop() {
  desktop_ = std::make_shared<RecordedDesktop>();
  install_opener(desktop_->opener);
  install_file_dialogs(desktop_);
}

HeadlessHost::~HeadlessHost() {
  wait_idle(std::chrono::seconds(120));
  if (desktop_) {
    install_opener(nullptr);
    install_file_dialogs(nullptr);
  }
  // The next host on this directory may claim it only once nothing of this one writes to the store.
  const bool workers_ended = stop_sync_workers(shell_->app_state());
  const bool indexer_ended = stop_indexer(shell_->app_state());
  const bool healing_ended = wait_for_mark_healing();
  if (instance_ && workers_ended && indexer_ended && healing_ended) instance_->release_lock_on_destroy();
  instance_.reset();
  shell_->stop();
  shell_.reset();
  if (saved_env_) {
    ::setenv("QUILLSTORK_DATA_DIR", saved_env_->c_str(), 1);
  } else {
    ::unsetenv("QUILLSTORK_DATA_DIR");
  }
}

Answer HeadlessHost::call(std::string_view name, std::string_view args_json, std::string_view label) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto got = answer->get_future();
  call_async(name, args_json, label, [answer](Answer a) { answer->set_value(std::move(a)); });
  if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return Answer{false, "\"test host: no answer within 60 s\""};
  return got.get();
}

void HeadlessHost::call_async(std::string_view name, std::string_view args_json, std::string_view label,
                              std::function<void(Answer)> done) {
  {
    std::lock_guard l(pending_mutex_);
    ++pending_;
  }
  // Exactly once, then the call no longer counts as pending.
  auto finish = [this, done = std::move(done)](Answer a) {
    done(std::move(a));
    std::lock_guard l(pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  };
  std::string n(name), args(args_json), lbl(label);
  // Calls reach the handler on the event-loop thread, as the shell delivers them.
  if (!shell_->post([this, n, args, lbl, finish] { deliver(n, args, lbl, finish); }))
    finish(Answer{false, json::json_string("the event loop has ended")});
}

bool HeadlessHost::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock l(pending_mutex_);
  return pending_done_.wait_for(l, timeout, [&] { return pending_ == 0; });
}

void HeadlessHost::deliver(const std::string& name, const std::string& args_json, const std::string& label,
                           std::function<void(Answer)> done) {
  nlohmann::json args;
  try {
    args = args_json.empty() ? nlohmann::json::object() : nlohmann::json::parse(args_json);
  } catch (const std::exception&) {
    done(Answer{false, json::json_string("invalid arguments")});
    return;
  }
  if (name.rfind("plugin:", 0) == 0) return builtin(name, args, label, done);
  invoke_handler(*shell_, CommandCall{name, std::move(args), label}, [done](bool ok, std::string text) {
    done(Answer{ok, std::move(text)});
  });
}

// The shell's own window and event commands, checked against the window's capability.
void HeadlessHost::builtin(const std::string& name, const nlohmann::json& args, const std::string& label,
                           const std::function<void(Answer)>& done) {
  // Files dropped on window {label} by the desktop: the window-event handler sees them as the GTK
  // window's drop would raise them (the page's own drop event is the test's to deliver).
  if (name == "plugin:test|drop") {
    WindowEvent event{WindowEvent::Kind::FilesDropped, args.value("label", std::string()), 0, false,
                      args.value("paths", std::vector<std::string>())};
    handle_window_event(*shell_, event);
    done(Answer{true, "null"});
    return;
  }
  // The host's own test hook: rejects with the JSON value given, so the page's handling of a
  // rejection that is not a sentence can be seen.
  if (name == "plugin:test|reject") {
    auto it = args.is_object() ? args.find("value") : args.end();
    done(Answer{false, json::write_compact(it == args.end() ? nlohmann::json() : *it)});
    return;
  }
  // Fills the store for a browser test (support/host_seed.hpp).
  if (name == "plugin:test|seed") {
    try {
      done(Answer{true, json::write_compact(seed_store(*shell_->app_state(), args))});
    } catch (const std::exception& e) {
      done(Answer{false, json::json_string(e.what())});
    }
    return;
  }
  // File dialogs that answer with the paths given ({"save", "open", "folder"}: a path, or null for
  // a cancelled dialog; "files": the paths of a pick of several files, none for a cancelled one), so
  // the page's save, open and import buttons reach real files; answers the dialogs shown so far.
  if (name == "plugin:test|dialogs") {
    if (!desktop_) record_desktop();
    const auto path_of = [&](const char* key) -> std::optional<std::filesystem::path> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
      return std::filesystem::path(args[key].get<std::string>());
    };
    nlohmann::json out;
    {
      std::lock_guard l(desktop_->mutex);
      desktop_->dialogs.save = path_of("save");
      desktop_->dialogs.open = path_of("open");
      desktop_->dialogs.folder = path_of("folder");
      desktop_->dialogs.files.clear();
      if (args.is_object() && args.contains("files") && args["files"].is_array())
        for (const auto& f : args["files"])
          if (f.is_string()) desktop_->dialogs.files.emplace_back(f.get<std::string>());
      out["asked"] = desktop_->dialogs.asked;
    }
    done(Answer{true, json::write_compact(out)});
    return;
  }
  if (name == "plugin:test|opened" && desktop_) {
    nlohmann::json out;
    {
      std::lock_guard l(desktop_->opener->mutex);
      out["files"] = nlohmann::json::array();
      for (const auto& f : desktop_->opener->files) out["files"].push_back(f.string());
      out["links"] = desktop_->opener->links;
    }
    done(Answer{true, json::write_compact(out)});
    return;
  }
  if (!capability_allows(label, name)) {
    done(Answer{false, json::json_string(name + " not allowed")});
    return;
  }
  std::string op = name.substr(name.find('|') + 1);
  try {
    if (op == "listen" || op == "unlisten") {
      // Events reach every page; the page's own script keeps its listeners.
    } else if (op == "watch_close") {
      shell_->watch_close(label);
    } else if (op == "minimize") {
      shell_->window_op(label, WindowOp::Minimize);
    } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      shell_->window_op(label, WindowOp::ToggleMaximize);
    } else if (op == "close") {
      shell_->window_op(label, WindowOp::Close);
    } else if (op == "destroy") {
      shell_->window_op(label, WindowOp::Destroy);
    } else if (op == "set_title") {
      shell_->set_window_title(label, args.is_object() ? args.value("title", std::string()) : std::string());
    } else if (op == "start_dragging") {
      shell_->window_op(label, WindowOp::StartDragging);
    }
    done(Answer{true, "null"});
  } catch (const std::exception& e) {
    done(Answer{false, json::json_string(e.what())});
  }
}

}  // namespace qs::test
