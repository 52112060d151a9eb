#include "jobs/job_slot.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "jobs/texts.hpp"
#include "util/app_error.hpp"
#include "util/guarded.hpp"
#include "util/json_write.hpp"

namespace qs {

std::atomic<bool> job_cancel_requested{false};

namespace {

Guarded<std::optional<JobStatus>> job_slot;
std::atomic<int> running_threads{0};

// Events closer together than this are dropped (the slot still holds the latest state).
constexpr std::chrono::milliseconds kMinEventGap{201};

}  // namespace

std::string write_job_status_json(const JobStatus& s) {
  std::string out = "{\"kind\":";
  json::append_json_string(out, s.kind);
  out += ",\"done\":" + std::to_string(s.done) + ",\"total\":" + std::to_string(s.total) + ",\"text\":";
  json::append_json_string(out, s.text);
  out += s.finished ? ",\"finished\":true,\"error\":" : ",\"finished\":false,\"error\":";
  if (s.error) {
    json::append_json_string(out, *s.error);
  } else {
    out += "null";
  }
  out += ",\"result\":";
  out += s.result ? json::write_compact(*s.result) : "null";
  out += '}';
  return out;
}

void check_job_cancel() {
  if (job_cancel_requested.load()) throw AppError(std::string(job_texts::kCancelled));
}

std::optional<JobStatus> job_status_snapshot() { return *job_slot.lock(); }

void request_job_cancel() { job_cancel_requested.exchange(true); }

void dismiss_job() {
  auto slot = job_slot.lock();
  if (*slot && (*slot)->finished) slot->reset();
}

void start_job(const std::string& kind, std::function<void()> body) {
  {
    auto slot = job_slot.lock();
    if (*slot && !(*slot)->finished) throw AppError(std::string(job_texts::kJobRunning));
    *slot = JobStatus{.kind = kind};
  }
  job_cancel_requested.exchange(false);
  running_threads.fetch_add(1);
  try {
    std::thread t([name = "qs-" + kind, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      {
        // Owned here, so that what the body holds is released before the thread counts as ended.
        std::function<void()> run = std::move(body);
        try {
          run();
        } catch (...) {
          // Job bodies report their own failures; nothing may take the program down from here.
        }
      }
      running_threads.fetch_sub(1);
    });
    t.detach();
  } catch (const std::system_error& e) {
    running_threads.fetch_sub(1);
    // A job that never ran must not hold the slot as running.
    std::string text = io_error_text(e.code());
    {
      auto slot = job_slot.lock();
      if (*slot) {
        (*slot)->finished = true;
        (*slot)->error = text;
      }
    }
    throw AppError(text);
  }
}

int running_job_threads() { return running_threads.load(); }

void JobProgress::report(std::uint64_t done, std::uint64_t total, std::string_view text) {
  JobStatus snapshot;
  {
    auto slot = job_slot.lock();
    if (!*slot) return;
    (*slot)->done = done;
    (*slot)->total = total;
    (*slot)->text = std::string(text);
    snapshot = **slot;
  }
  std::lock_guard lock(throttle_);
  const auto now = std::chrono::steady_clock::now();
  if (last_event_ && now - *last_event_ < kMinEventGap) return;
  last_event_ = now;
  send(snapshot);
}

void JobProgress::succeed(nlohmann::json result) { finish(std::move(result), std::nullopt); }
void JobProgress::fail(std::string error) { finish(std::nullopt, std::move(error)); }

void JobProgress::finish(std::optional<nlohmann::json> result, std::optional<std::string> error) {
  JobStatus snapshot;
  {
    auto slot = job_slot.lock();
    if (!*slot) *slot = JobStatus{};
    (*slot)->finished = true;
    if (error) {
      (*slot)->error = std::move(error);
    } else {
      (*slot)->result = std::move(result);
    }
    snapshot = **slot;
  }
  send(snapshot);
}

void JobProgress::send(const JobStatus& snapshot) const {
  if (!sink_) return;
  try {
    sink_(snapshot);
  } catch (...) {
    // A window that cannot take the event still finds the state through job_status.
  }
}

void run_job_body(JobProgress& progress, const std::function<nlohmann::json()>& body,
                  const std::function<void()>& after) {
  std::optional<nlohmann::json> result;
  std::string error;
  try {
    result = body();
  } catch (const std::exception& e) {
    error = error_text(e);
  }
  if (after) {
    try {
      after();
    } catch (...) {
      // The refresh events are a courtesy to the windows; the job's outcome stands.
    }
  }
  if (result) {
    progress.succeed(std::move(*result));
  } else {
    progress.fail(std::move(error));
  }
}

void emit_mail_refresh_events(const EventSink& events) {
  const nlohmann::json payload = {{"account_id", nullptr}};
  events.emit("folders-changed", payload);
  events.emit("mail-changed", payload);
}

}  // namespace qs
