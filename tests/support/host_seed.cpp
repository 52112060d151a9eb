#include "support/host_seed.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mail/account_save.hpp"
#include "store/sqlite.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs::test {

namespace {

using nlohmann::json;

std::string raw_message(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, bool attach) {
  std::string raw = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n";
  if (!attach) return raw + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
  return raw +
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body +
         "\r\n--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
         "filename=\"notes.txt\"\r\n\r\nattached notes\r\n--b--\r\n";
}

constexpr std::array<const char*, 12> kNames = {"Anna Bauer",   "Ben Costa",      "Chloé Dubois",   "David Eriksen",
                                                "Elif Fischer", "Farid García",   "Grace Hansen",   "Hiro Ivanova",
                                                "Ines Jensen",  "Jonas Kowalski", "Kofi Lindqvist", "Lena Müller"};
constexpr std::array<const char*, 10> kTopics = {
    "quarterly report", "invoice 0193",   "team offsite",   "project Falcon", "meeting notes",
    "budget review",    "flight booking", "contract draft", "design review",  "weekly digest"};

}  // namespace

json seed_store(AppState& state, const json& doc) {
  json answer = {{"folders", json::object()}, {"messages", json::array()}};
  std::map<std::string, std::int64_t> folder_ids;
  auto folder_key = [](std::int64_t account, const std::string& path) { return std::to_string(account) + "/" + path; };
  auto db = state.main_db.lock();

  for (const json& a : doc.value("accounts", json::array())) {
    const std::int64_t id = a.at("id");
    const std::string name = a.value("name", "Account " + std::to_string(id));
    const std::string email = a.value("email", "user" + std::to_string(id) + "@example.org");
    sql_execute(*db,
                "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES(?1, ?2, ?3, ?3, '127.0.0.1', 9, 'tls', '127.0.0.1', 9, 'tls')",
                {id, std::string_view(name), std::string_view(email)});
    // A real SMTP peer (the tests' fixture) and the password that signs in to it, for sending.
    if (a.contains("smtp")) {
      const json& smtp = a.at("smtp");
      sql_execute(*db, "UPDATE accounts SET smtp_host = ?2, smtp_port = ?3, smtp_security = ?4 WHERE id = ?1",
                  {id, std::string_view(smtp.value("host", "127.0.0.1")), smtp.value("port", std::int64_t{25}),
                   std::string_view(smtp.value("security", "none"))});
    }
    if (a.contains("password")) save_account_password(id, a.at("password").get<std::string>());
  }
  for (const json& f : doc.value("folders", json::array())) {
    const std::int64_t account = f.at("account");
    const std::string path = f.at("path");
    const std::string delim = f.value("delim", "/");
    sql_execute(*db,
                "INSERT INTO folders(account_id, path, name, delim, role, local, selectable) "
                "VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6)",
                {account, std::string_view(path), std::string_view(delim), std::string_view(f.value("role", "")),
                 std::int64_t{f.value("local", false) ? 1 : 0}, std::int64_t{f.value("selectable", true) ? 1 : 0}});
    folder_ids[folder_key(account, path)] = db->last_insert_rowid();
    answer["folders"][folder_key(account, path)] = db->last_insert_rowid();
  }
  auto folder_of = [&](const json& m) {
    const std::int64_t account = m.at("account");
    auto it = folder_ids.find(folder_key(account, m.at("folder")));
    if (it != folder_ids.end()) return it->second;
    Stmt st = db->prepare("SELECT id FROM folders WHERE account_id = ?1 AND path = ?2");
    const std::string path = m.at("folder");
    st.bind(1, account).bind(2, path);
    if (!st.step()) throw std::runtime_error("seed: no folder " + path);
    return st.get_i64(0);
  };

  {
    Txn txn(*db);
    for (const json& m : doc.value("messages", json::array())) {
      MessageInput in;
      in.account_id = m.at("account");
      in.folder_id = folder_of(m);
      in.raw = m.contains("raw")
                   ? m.at("raw").get<std::string>()
                   : raw_message(m.value("from", "Ann <ann@example.org>"), m.value("to", "Me <me@example.org>"),
                                 m.value("subject", ""), m.value("body", "Some text."), m.value("attach", false));
      in.arrival = m.value("date", std::int64_t{1000});
      in.seen = m.value("seen", false);
      in.flagged = m.value("flagged", false);
      in.draft = m.value("draft", false);
      answer["messages"].push_back(store_message(txn, state.data_dir, in));
    }
    txn.commit();
  }

  for (const json& g : doc.value("generate", json::array())) {
    const std::int64_t account = g.at("account");
    const std::int64_t folder = folder_of(g);
    const std::int64_t count = g.at("count");
    const std::int64_t start = g.value("start", std::int64_t{1735689600});
    const std::int64_t step = g.value("step", std::int64_t{600});
    std::uint64_t x = g.value("seed", std::uint64_t{1}) * 2654435761u + 1;
    auto next = [&x] {  // xorshift: deterministic across runs
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    ReadingRun run;  // the folder's messages share readers, as a sync's do
    for (std::int64_t done = 0; done < count;) {
      std::vector<PreparedMessage> batch;
      for (int i = 0; i < 500 && done < count; ++i, ++done) {
        const char* name = kNames[next() % kNames.size()];
        std::string addr = std::string(name).substr(0, std::string(name).find(' '));
        for (char& c : addr) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        MessageInput in;
        in.account_id = account;
        in.folder_id = folder;
        in.raw = raw_message(std::string(name) + " <" + addr + "@example.com>", "Me <me@example.org>",
                             std::string(kTopics[next() % kTopics.size()]) + " " + std::to_string(done + 1),
                             "Message number " + std::to_string(done + 1) + " of the generated mail.", false);
        in.arrival = start - done * step;
        in.seen = next() % 10 != 0;
        in.flagged = next() % 20 == 0;
        batch.push_back(prepare_message(std::move(in), &run));
      }
      Txn txn(*db);
      store_prepared(txn, state.data_dir, batch);
      txn.commit();
    }
  }
  // Statements of the test's own, such as a trigger that makes the store refuse a change.
  for (const json& sql : doc.value("sql", json::array())) db->exec_batch(sql.get<std::string>());
  return answer;
}

}  // namespace qs::test
