// The one background job of the program: the process-wide slot holding the JobStatus of the current
// or last job, the cancel flag, the start of a job on a thread of its own, throttled progress
// reports and the end of a job.
//
// Threads: start_job runs on a command's thread; a job's body, its reports and finish_job on the
// job's own thread; the snapshot, cancel and dismiss calls on any thread (the event loop for the
// synchronous commands). The slot's lock is held only for short updates and copies, never while an
// event goes out or a file or the store is used; a JobProgress's throttle lock is held while one
// event goes out and is never taken together with the slot's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/event_sink.hpp"

namespace qs {

struct JobStatus {
  std::string kind;  // "import", "export", "backup", "restore"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string text;
  bool finished = false;
  std::optional<std::string> error;      // "Cancelled" after a cancel
  std::optional<nlohmann::json> result;  // a JSON map: members in ascending key order
};

// {"kind":…,"done":…,"total":…,"text":…,"finished":…,"error":…,"result":…}, compact, in that order.
std::string write_job_status_json(const JobStatus& status);

// Receives the status after each report that the throttle lets through and at the end of the job:
// the desktop sends it as "job-progress" to every window. Called on the job's thread; errors are
// the sink's own to swallow.
using JobEventSink = std::function<void(const JobStatus&)>;

// Set by job_cancel, cleared by every start; the running job reads it at its check points.
extern std::atomic<bool> job_cancel_requested;
// Throws AppError "Cancelled" when a cancel was requested.
void check_job_cancel();

// A copy of the slot: nullopt when it is empty.
std::optional<JobStatus> job_status_snapshot();
void request_job_cancel();
// Empties the slot when its job has finished; a running job stays.
void dismiss_job();

// Puts a fresh job of `kind` into the slot (replacing a finished one), clears the cancel flag and
// runs `body` on a new thread "qs-{kind}" that nobody joins. Throws AppError kJobRunning while an
// unfinished job holds the slot (nothing changes), or the system's text when no thread can be
// started (the slot then holds the job finished with that text).
void start_job(const std::string& kind, std::function<void()> body);

// Threads started by start_job that have not ended yet (tests wait for 0).
int running_job_threads();

// Made by each job body when it begins; lives as long as the body.
class JobProgress {
 public:
  explicit JobProgress(JobEventSink sink) : sink_(std::move(sink)) {}

  // Updates the slot; sends an event unless the last one went out 200 ms or less ago.
  void report(std::uint64_t done, std::uint64_t total, std::string_view text);
  // The last step of every job body: finished, with the result or the error; never throttled.
  void succeed(nlohmann::json result);
  void fail(std::string error);

 private:
  void finish(std::optional<nlohmann::json> result, std::optional<std::string> error);
  void send(const JobStatus& snapshot) const;

  JobEventSink sink_;
  std::mutex throttle_;
  std::optional<std::chrono::steady_clock::time_point> last_event_;
};

// Runs a job body that answers its result, turning any failure into the job's error text, then
// finishes the job. `after` runs between the body and the end whatever the outcome (the refresh
// events of import and restore).
void run_job_body(JobProgress& progress, const std::function<nlohmann::json()>& body,
                  const std::function<void()>& after = {});

// "folders-changed", then "mail-changed", each {"account_id": null}.
void emit_mail_refresh_events(const EventSink& events);

}  // namespace qs
