// A data directory with its key set and encrypted store (tests/store/message_store_fixture.hpp),
// one account, helpers to add folders and messages, and an AppState over a second connection to the
// same store whose emitter and sync worker record what outgoing mail tells them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/mime.hpp"
#include "mail/draft_input.hpp"
#include "shell/app_state.hpp"
#include "shell/emitter.hpp"
#include "store/accounts.hpp"
#include "store/db.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "sync/context.hpp"
#include "util/channel.hpp"

namespace qs::test {

struct AccountFields {
  std::string email = "bob@example.org";
  std::string display_name = "Bob Example";
  std::string username = "bob";
  std::string auth_type = "password";
  std::string imap_host = "imap.example.org";
  std::string smtp_host = "127.0.0.1";
  int smtp_port = 25;
  std::string smtp_security = "none";
  bool accept_invalid_certs = false;
};

// One event as the windows received it, and the requests the account's worker had by then.
struct SeenEvent {
  std::string name;
  std::string payload;
  std::vector<SyncRequest> worker_requests;
};

class OutgoingStoreTest : public MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    account_id_ = add_account(AccountFields{});
  }
  void TearDown() override {
    state_.reset();
    MessageStoreTest::TearDown();
  }

  std::int64_t add_account(const AccountFields& a) {
    sql_execute(
        db_,
        "INSERT INTO accounts(name, email, display_name, auth_type, username, imap_host, imap_port, "
        "imap_security, smtp_host, smtp_port, smtp_security, accept_invalid_certs) "
        "VALUES('Work', ?1, ?2, ?3, ?4, ?5, 993, 'tls', ?6, ?7, ?8, ?9)",
        {std::string_view(a.email), std::string_view(a.display_name), std::string_view(a.auth_type),
         std::string_view(a.username), std::string_view(a.imap_host), std::string_view(a.smtp_host),
         std::int64_t{a.smtp_port}, std::string_view(a.smtp_security), std::int64_t{a.accept_invalid_certs ? 1 : 0}});
    return db_.last_insert_rowid();
  }
  Account account(std::optional<std::int64_t> id = std::nullopt) {
    return *load_account(db_, id.value_or(account_id_));
  }

  // A local folder: its path carries the local prefix and no server change is queued for it.
  std::int64_t add_local_folder(std::int64_t account, const std::string& name, const std::string& role = "") {
    sql_execute(
        db_, "INSERT INTO folders(account_id, path, name, role, local) VALUES(?1, ?2, ?3, ?4, 1)",
        {account, std::string_view(std::string("\0local/", 7) + name), std::string_view(name), std::string_view(role)});
    return db_.last_insert_rowid();
  }

  std::int64_t store_raw(std::int64_t account, std::int64_t folder, const std::string& raw, bool draft = false,
                         std::optional<std::uint32_t> uid = std::nullopt) {
    Txn txn(db_);
    MessageInput in;
    in.uid = uid;
    in.raw = raw;
    in.account_id = account;
    in.folder_id = folder;
    in.arrival = 1700000000;
    in.seen = true;
    in.draft = draft;
    std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  std::vector<std::string> ops() {
    std::vector<std::string> out;
    Stmt st = db_.prepare("SELECT payload FROM ops ORDER BY id");
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }

  // The shared state, made on first use: its own connection to the store, a recording emitter,
  // and a worker registered for the account.
  AppState& state() {
    if (!state_) {
      state_ = std::make_shared<AppState>();
      state_->data_dir = dir();
      state_->main_db.lock().get() = open_database(dir() / "quillstork.db", kWorkerCacheKib);
      auto [tx, rx] = make_channel<SyncRequest>();
      worker_rx_ = std::make_shared<Receiver<SyncRequest>>(std::move(rx));
      auto ctx = std::make_shared<SyncContext>();
      ctx->data_dir = dir();
      auto seen = events_;
      auto worker = worker_rx_;
      WindowSink sink{[seen, worker](const std::string& name, const std::string& payload) {
                        SeenEvent e{name, payload, {}};
                        while (auto r = worker->try_recv()) e.worker_requests.push_back(*r);
                        seen->push_back(std::move(e));
                      },
                      [](bool) {}};
      ctx->events = std::make_shared<const Emitter>(sink, std::make_shared<EventBus>());
      ctx->workers.lock()->emplace(account_id_, SyncWorkerHandle{tx, std::make_shared<StopSignal>()});
      state_->sync_context = ctx;
    }
    return *state_;
  }
  const std::vector<SeenEvent>& events() const { return *events_; }

  DraftInput draft(std::string to = "Carol <carol@example.org>") {
    DraftInput d;
    d.account_id = account_id_;
    d.to = std::move(to);
    d.subject = "Hello";
    d.html = "<p>Hi there</p>";
    return d;
  }

  std::int64_t account_id_ = 0;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<Receiver<SyncRequest>> worker_rx_;
  std::shared_ptr<std::vector<SeenEvent>> events_ = std::make_shared<std::vector<SeenEvent>>();
};

// The names of a message's top-level header fields, in order.
inline std::vector<std::string> header_names(const std::string& raw) {
  auto parsed = parse_message(raw);
  std::vector<std::string> names;
  if (parsed)
    for (const auto& h : parsed->headers) names.push_back(h.name);
  return names;
}

// The raw header section (up to the first blank line).
inline std::string header_section(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

}  // namespace qs::test
