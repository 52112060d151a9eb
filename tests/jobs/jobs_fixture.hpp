// A data directory with a real key set and store for the job tests, helpers that add accounts,
// local and server folders and messages, and a recorder of job events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "jobs/job_slot.hpp"
#include "store/folders.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs::test {

class JobsTest : public MessageStoreTest {
 protected:
  std::filesystem::path db_path() const { return dir() / "quillstork.db"; }

  std::int64_t add_account(const std::string& name, const std::string& email) {
    sql_execute(db_,
                "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES(?1, ?2, ?2, 'imap.example.org', 993, 'tls', 'smtp.example.org', "
                "465, 'tls')",
                {std::string_view(name), std::string_view(email)});
    return db_.last_insert_rowid();
  }

  Folder add_local_folder(std::int64_t account, const std::string& name, const std::optional<Folder>& parent = {}) {
    return create_local_folder(db_, account, name, parent);
  }

  std::int64_t store(std::int64_t account, std::int64_t folder, const std::string& raw, bool seen = false,
                     bool flagged = false, std::int64_t arrival = 0) {
    Txn txn(db_);
    MessageInput in;
    in.raw = raw;
    in.account_id = account;
    in.folder_id = folder;
    in.arrival = arrival;
    in.seen = seen;
    in.flagged = flagged;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }
};

// Collects what a job sends, thread-safe.
struct EventLog {
  std::mutex m;
  std::vector<JobStatus> events;
  JobEventSink sink() {
    return [this](const JobStatus& s) {
      std::lock_guard l(m);
      events.push_back(s);
    };
  }
  std::vector<JobStatus> copy() {
    std::lock_guard l(m);
    return events;
  }
};

// Waits until the slot's job has finished and its thread has ended.
inline JobStatus wait_for_job(std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto s = job_status_snapshot();
    if (s && s->finished && running_job_threads() == 0) return *s;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "job did not finish";
      return s.value_or(JobStatus{});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A plain message with the given Message-ID (none when empty).
inline std::string sample_message(const std::string& subject, const std::string& message_id = "",
                                  const std::string& body = "Hello.\n") {
  std::string m = "From: Ann Example <ann@example.org>\nTo: bob@example.org\nSubject: " + subject +
                  "\nDate: Tue, 4 Mar 2025 10:00:00 +0000\n";
  if (!message_id.empty()) m += "Message-ID: <" + message_id + ">\n";
  return m + "\n" + body;
}

}  // namespace qs::test
