// What the sync tests share: a data directory with a real key set and store (MessageStoreTest), a
// real Dovecot on loopback, accounts whose passwords sit in the test keyring, a SyncContext whose
// emitter records every event, and small message builders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/emitter.hpp"
#include "store/accounts.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "support/dovecot.hpp"
#include "support/scripted_peer.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/named_thread.hpp"
#include "sync/pass.hpp"

namespace qs::test {

// The error text of signing in to `a` with `secret`, or "(signed in)".
inline std::string sign_in_error(const Account& a, const std::string& secret) {
  try {
    connect_imap(a, secret);
  } catch (const AppError& e) {
    return e.what();
  }
  return "(signed in)";
}

// The scripted server's side of connect_imap and the capability check, as alice with "secret" over
// TLS; the next step is the session's first command.
inline ScriptedPeer& signed_in(ScriptedPeer& peer, const std::string& capabilities = "IMAP4rev1") {
  return peer.starttls()
      .server("* OK ready")
      .client("{tag} LOGIN \"alice\" \"secret\"")
      .server("{tag} OK signed in")
      .client("{tag} CAPABILITY")
      .server("* CAPABILITY " + capabilities)
      .server("{tag} OK done");
}

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// Every event the context's emitter sent, in order. Any thread.
class EventLog {
 public:
  void add(const std::string& name, const std::string& payload) {
    std::lock_guard l(mu_);
    events_.push_back({name, nlohmann::json::parse(payload)});
  }
  std::vector<RecordedEvent> all() const {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : all())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // "state text" of each "sync-status", in order ("idle" alone for idle).
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& p : named("sync-status")) {
      std::string s = p["state"].get<std::string>();
      if (!p["text"].get<std::string>().empty()) s += " " + p["text"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  void clear() {
    std::lock_guard l(mu_);
    events_.clear();
  }
  // Polls until `pred` holds or `timeout` passes; answers whether it held.
  bool wait_until(const std::function<bool(const EventLog&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (pred(*this)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred(*this);
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

// A message of about `body_bytes` bytes with CRLF line ends.
inline std::string make_message(const std::string& message_id, const std::string& subject, size_t body_bytes = 200,
                                const std::string& date = "Mon, 14 Dec 2026 05:21:31 +0000") {
  std::string m = "From: Ann Example <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                  "\r\nDate: " + date + "\r\nMessage-ID: <" + message_id + ">\r\nMIME-Version: 1.0\r\n" +
                  "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  std::string line = "The quick brown fox jumps over the lazy dog " + subject + ".";
  while (m.size() < body_bytes) m += line + "\r\n";
  return m;
}

inline std::vector<std::string> numbered_messages(int n, const std::string& prefix = "m") {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(make_message(prefix + std::to_string(i) + "@example.com", prefix + " " + std::to_string(i)));
  return out;
}

class SyncTest : public MessageStoreTest {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }

  void SetUp() override {
    MessageStoreTest::SetUp();
    ctx_ = std::make_shared<SyncContext>();
    ctx_->db_path = dir() / "quillstork.db";
    ctx_->data_dir = dir();
    auto log = events_;
    WindowSink sink{[log](const std::string& n, const std::string& p) { log->add(n, p); }, {}};
    ctx_->events = std::make_shared<const Emitter>(std::move(sink), nullptr);
  }

  void TearDown() override {
    for (auto id : accounts_) stop_sync_worker(*ctx_, id);
    slot_.reset();
    imap_.reset();  // ends IDLE waits of stopped watchers at once
    wait_for_threads();
    MessageStoreTest::TearDown();
  }

  // Every worker and watcher thread of this process has ended.
  static bool wait_for_threads(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (running_sync_threads() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return running_sync_threads() == 0;
  }

  Dovecot& start_imap(DovecotOptions options = {}) {
    if (options.users.empty()) options.users = {{"alice", "secret"}};
    imap_ = std::make_unique<Dovecot>(std::move(options));
    return *imap_;
  }
  Dovecot& imap() { return *imap_; }

  // An account on the fixture's implicit-TLS port, its password in the keyring.
  std::int64_t add_account(const std::string& user = "alice", const std::string& password = "secret",
                           bool archive = false, int port = 0) {
    if (port == 0) port = imap_->tls_port();
    sql_execute(db_,
                "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security, archive) VALUES(?1, ?2, ?1, 'localhost', ?3, 'tls', 'localhost', 25, "
                "'tls', ?4)",
                {std::string_view(user), std::string_view(user + "@example.com"), std::int64_t{port},
                 std::int64_t{archive ? 1 : 0}});
    std::int64_t id = db_.last_insert_rowid();
    account_credential(id).write(password);
    accounts_.push_back(id);
    return id;
  }

  // An account with `n` numbered messages in INBOX, after one full pass; the events of that pass
  // are forgotten.
  std::int64_t synced_account(int n, DovecotOptions options = {}) {
    start_imap(std::move(options));
    if (n > 0) imap().seed("alice", "INBOX", numbered_messages(n));
    std::int64_t id = add_account();
    sync_account(*ctx_, db_, id, slot_, PassMode::Full);
    events_->clear();
    return id;
  }

  // A signed-in session with its capability flags, like a pass opens it.
  ImapSession& session_for(std::int64_t account_id) {
    auto account = load_account(db_, account_id);
    slot_.emplace(connect_imap(*account, account_password(account_id)));
    check_capabilities(*slot_);
    return *slot_;
  }

  std::int64_t folder_id(std::int64_t account_id, const std::string& path) {
    Stmt st = db_.prepare("SELECT id FROM folders WHERE account_id = ?1 AND path = ?2");
    st.bind(1, account_id).bind(2, path);
    return st.step() ? st.get_i64(0) : -1;
  }

  // Stores a message as a local copy (no UID) or as a synchronised one.
  std::int64_t store_local(std::int64_t account_id, std::int64_t folder, const std::string& raw,
                           std::optional<std::uint32_t> uid = std::nullopt, bool seen = false) {
    Txn txn(db_);
    MessageInput in;
    in.uid = uid;
    in.raw = raw;
    in.account_id = account_id;
    in.folder_id = folder;
    in.arrival = 1'700'000'000;
    in.seen = seen;
    std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  // The folder's stored messages by UID, each as its UID ("-" for none) and the names of its set
  // flags: "3 seen draft".
  std::vector<std::string> stored(std::int64_t folder) {
    std::vector<std::string> out;
    Stmt st = db_.prepare(
        "SELECT uid, seen, flagged, answered, draft FROM messages WHERE folder_id = ?1 ORDER BY uid IS NULL, uid");
    st.bind(1, folder);
    while (st.step()) {
      std::string row = st.is_null(0) ? std::string("-") : std::to_string(st.get_i64(0));
      for (int i = 1; i <= 4; ++i)
        if (st.get_i64(i)) row += std::string(" ") + std::array{"seen", "flagged", "answered", "draft"}[i - 1];
      out.push_back(row);
    }
    return out;
  }

  std::vector<std::string> client_lines_matching(const std::string& user, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& l : imap_->client_lines(user))
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }

  std::shared_ptr<SyncContext> ctx_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  std::unique_ptr<Dovecot> imap_;
  std::optional<ImapSession> slot_;
  std::vector<std::int64_t> accounts_;
};

}  // namespace qs::test
