// The request interface's dispatcher on a seeded store: a session of one account can neither see
// nor change another's mail through any allowed command, and refused records change nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "mail/mail_fixture.hpp"
#include "remote/rpc.hpp"
#include "shell/remote_host.hpp"
#include "store/settings.hpp"

namespace qs::test {
namespace {

class RpcDispatch : public SeededMail {
 protected:
  RpcResult run(const Scope& scope, const std::string& cmd, const std::string& body) {
    return rpc_dispatch(*remote_host(host().shell().app_state()), scope, {}, cmd, json::parse_value(body));
  }
  // Everything a command could change, as one text.
  std::string snapshot() {
    auto db = state().main_db.lock();
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(id || ':' || folder_id || ':' || seen || ':' || flagged || ':' || account_id, ',') "
          "FROM (SELECT * FROM messages ORDER BY id)",
          "SELECT group_concat(id || ':' || name || ':' || path, ',') FROM (SELECT * FROM folders ORDER BY id)",
          "SELECT count(*) FROM ops", "SELECT group_concat(key || '=' || value, ',') FROM settings"}) {
      Stmt st = db->prepare(sql);
      out += (st.step() ? st.get_text(0) : "") + "|";
    }
    return out;
  }
  const Scope home_ = Scope::only({2});
};

TEST_F(RpcDispatch, ASessionNeverReachesAnotherAccount) {
  const std::string inbox1s = std::to_string(inbox1), projects1s = std::to_string(projects1);
  const std::string m1s = std::to_string(m1), m8s = std::to_string(m8), inbox2s = std::to_string(inbox2);
  const std::string draft1 =
      R"({"draft":{"account_id":1,"to":"x@example.org","cc":"","bcc":"","subject":"s","html":"<p>h</p>","attachments":[]}})";
  const std::string kNotAvailable = "That is not available";
  struct Case {
    std::string cmd;
    std::string body;
    std::string error;  // empty: answered, and the answer holds nothing of account 1
  };
  const std::vector<Case> cases = {
      {"create_folder", R"({"accountId":1,"name":"X"})", kNotAvailable},
      {"rename_folder", R"({"folderId":)" + projects1s + R"(,"name":"Y"})", kNotAvailable},
      {"delete_folder", R"({"folderId":)" + projects1s + "}", kNotAvailable},
      {"list_messages", R"({"view":{"kind":"folder","folder_id":)" + inbox1s + R"(},"offset":0,"limit":50})", ""},
      {"view_position", R"({"view":{"kind":"folder","folder_id":)" + inbox1s + R"(},"id":)" + m1s + "}", ""},
      {"search_messages", R"({"query":"report","limit":50})", ""},
      {"get_message", R"({"id":)" + m1s + "}", kNotAvailable},
      {"set_flag", R"({"ids":[)" + m1s + R"(],"flag":"flagged","value":true})", kNotAvailable},
      {"set_flag", R"({"ids":[)" + m8s + "," + m1s + R"(],"flag":"seen","value":true})", kNotAvailable},
      {"move_messages", R"({"ids":[)" + m1s + R"(],"folderId":)" + inbox2s + "}", kNotAvailable},
      {"move_messages", R"({"ids":[)" + m8s + R"(],"folderId":)" + inbox1s + "}", kNotAvailable},
      {"move_to_role", R"({"ids":[)" + m1s + R"(],"role":"trash"})", kNotAvailable},
      {"compose_prepare", R"({"mode":"reply","id":)" + m1s + "}", kNotAvailable},
      {"compose_prepare", R"({"mode":"new","accountId":1})", kNotAvailable},
      {"save_draft", draft1, kNotAvailable},
      {"send_message", draft1, kNotAvailable},
      {"discard_draft", R"({"id":)" + m1s + "}", kNotAvailable},
      {"suggest_contacts", R"({"q":"zoe"})", ""},
      {"get_accounts", "{}", ""},
      {"get_folders", "{}", ""},
      {"sync_now", "{}", ""},
      {"get_sync_status", "{}", ""},
      {"get_settings", "{}", ""},
      {"set_setting", R"({"key":"archive_local_1","value":"1"})", "That setting cannot be changed"},
  };
  {
    auto db = state().main_db.lock();
    write_setting(*db, "layout", "wide");
  }
  const std::string before = snapshot();
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.body);
    covered.insert(c.cmd);
    RpcResult r = run(home_, c.cmd, c.body);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok) << r.value.dump();
      EXPECT_EQ(r.error, c.error);
    } else {
      ASSERT_TRUE(r.ok) << r.error;
      const std::string text = r.value.dump();
      // Nothing of account 1 appears: its addresses, subjects, folder names and ids.
      for (const char* leak : {"work@example.org", "zoe", "Quarterly", "Projects", "\"account_id\":1", "layout"})
        EXPECT_EQ(text.find(leak), std::string::npos) << leak << " in " << text;
    }
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(covered.size(), kRpcCommands.size());
  // The session's own mail is there.
  RpcResult own = run(home_, "search_messages", R"({"query":"report","limit":50})");
  ASSERT_EQ(own.value["rows"].size(), 1u);
  EXPECT_EQ(own.value["rows"][0]["id"], m8);
  EXPECT_EQ(run(home_, "get_accounts", "null").value[0]["email"], "home@example.org");
}

TEST_F(RpcDispatch, RecordRefusalsAndUnknownNames) {
  const Scope all = Scope::only({1, 2, 3});
  struct Case {
    std::string cmd;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"get_message", "{}", "Unexpected request: missing field `id`"},
      {"create_folder", "{}", "Unexpected request: missing field `accountId`"},
      {"compose_prepare", "{}", "Unexpected request: missing field `mode`"},
      {"send_message", "{}", "Unexpected request: missing field `draft`"},
      {"set_flag", "[[1], \"seen\"]", "Unexpected request: invalid length 2, expected struct SetFlag with 3 elements"},
      {"set_flag", "[[1], \"seen\", true, 4]",
       "Unexpected request: invalid length 4, expected fewer elements in array"},
      {"get_message", R"({"id":1.5})", "Unexpected request: invalid type: floating point `1.5`, expected i64"},
      {"get_message", R"({"id":"1"})", "Unexpected request: invalid type: string \"1\", expected i64"},
      {"delete_folder", R"({"folderid":7})", "Unexpected request: missing field `folderId`"},
      {"save_draft", R"({"draft":null})", "Unexpected request: invalid type: null, expected struct DraftInput"},
      {"Get_accounts", "{}", "Unknown request"},
      {"get_attachment", "{}", "Unknown request"},
  };
  const std::string before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.body);
    RpcResult r = run(all, c.cmd, c.body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(is_rpc_command("GET_ACCOUNTS"));
  EXPECT_TRUE(is_rpc_command("set_setting"));

  // The array form works like the object form; a session's setting keys are three.
  EXPECT_TRUE(run(all, "set_flag", "[[" + std::to_string(m1) + "], \"flagged\", true]").ok);
  EXPECT_EQ(scalar("SELECT flagged FROM messages WHERE id = " + std::to_string(m1)), 1);
  EXPECT_TRUE(run(all, "set_setting", R"({"key":"block_remote","value":"1"})").ok);
  EXPECT_EQ(run(all, "get_settings", "[]").value, (nlohmann::json{{"block_remote", "1"}}));
  EXPECT_EQ(run(all, "set_setting", R"({"key":"block_remote","value":")" + std::string(100001, 'x') + "\"}").error,
            "That setting cannot be changed");
}

TEST_F(RpcDispatch, DraftsAttachOnlyTheSessionsFiles) {
  const std::filesystem::path mine = dir() / "staging" / "mine.txt";
  std::filesystem::create_directories(mine.parent_path());
  { std::ofstream(mine) << "x"; }
  const std::string draft =
      R"({"draft":{"account_id":1,"to":"x@example.org","cc":"","bcc":"","subject":"s","html":"","attachments":[)"
      R"({"path":")" +
      (dir() / "elsewhere.txt").string() +
      R"(","name":"first.txt","size":1},)"
      R"({"path":")" +
      mine.string() + R"(","name":"second.txt","size":1}]}})";
  const std::string before = snapshot();
  for (const char* cmd : {"save_draft", "send_message"}) {
    RpcResult r = rpc_dispatch(*remote_host(host().shell().app_state()), Scope::only({1}),
                               {std::filesystem::canonical(mine)}, cmd, json::parse_value(draft));
    EXPECT_EQ(r.error, "first.txt: can no longer be attached. Remove it and attach it again.");
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace qs::test
