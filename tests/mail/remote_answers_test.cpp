// The JSON values the remote interface answers for the reading operations: members sorted by name,
// optional members as null, the same rows as the desktop's answers.
#include <gtest/gtest.h>

#include "mail/remote_answers.hpp"

namespace qs::test {
namespace {

TEST(RemoteAnswers, AccountsAndFoldersSortTheirMembers) {
  Account a;
  a.id = 3;
  a.name = "Home";
  a.email = "h@example.org";
  a.auth_type = "password";
  a.imap_port = 993;
  a.smtp_port = 465;
  a.archive = true;
  EXPECT_EQ(accounts_to_json({a, a}).dump(),
            R"([{"accept_invalid_certs":false,"archive":true,"auth_type":"password","color":"","display_name":"",)"
            R"("email":"h@example.org","id":3,"imap_host":"","imap_port":993,"imap_security":"","name":"Home",)"
            R"("smtp_host":"","smtp_port":465,"smtp_security":"","username":""},)"
            R"({"accept_invalid_certs":false,"archive":true,"auth_type":"password","color":"","display_name":"",)"
            R"("email":"h@example.org","id":3,"imap_host":"","imap_port":993,"imap_security":"","name":"Home",)"
            R"("smtp_host":"","smtp_port":465,"smtp_security":"","username":""}])");
  Folder f;
  f.id = 9;
  f.account_id = 3;
  f.path = "Lists";
  f.name = "Lists";
  f.unread = 2;
  f.total = 5;
  EXPECT_EQ(folder_to_json(f).dump(),
            R"({"account_id":3,"delim":null,"id":9,"local":false,"name":"Lists","path":"Lists","role":"",)"
            R"("selectable":true,"total":5,"unread":2})");
  f.delim = "/";
  EXPECT_EQ(folders_to_json({f})[0]["delim"], "/");
}

TEST(RemoteAnswers, PagesPositionsSearchAndDetail) {
  ListPage page;
  page.rows.push_back(MessageRow{.id = 1, .account_id = 2, .subject = "Hi"});
  page.total = 7;
  page.unread = 1;
  const nlohmann::json p = message_page_to_json(page);
  EXPECT_EQ(p["total"], 7);
  EXPECT_EQ(p["unread"], 1);
  EXPECT_EQ(p["rows"][0].begin().key(), "account_id");  // sorted, not in record order
  EXPECT_TRUE(p["rows"][0]["snippet"].is_null());
  EXPECT_EQ(view_position_to_json(std::nullopt).dump(), "null");
  EXPECT_EQ(view_position_to_json(std::make_pair(std::int64_t{4}, std::int64_t{42})).dump(), "[4,42]");

  SearchResult s;
  s.rows.push_back(MessageRow{.id = 1, .snippet = std::string("\x01hi\x02")});
  s.total = 3;
  s.micros = 250;
  const nlohmann::json sj = search_result_to_json(s);
  EXPECT_EQ(sj.size(), 3u);
  EXPECT_EQ(sj["micros"], 250u);
  EXPECT_EQ(sj["rows"][0]["snippet"], "\x01hi\x02");

  MessageDetail d;
  d.id = 5;
  d.from = {{"Ann", "ann@example.org"}};
  d.attachments = {{1, "doc.pdf", "application/pdf", 8}};
  EXPECT_EQ(message_detail_to_json(d).dump(),
            R"({"account_id":0,"attachments":[{"index":1,"mime":"application/pdf","name":"doc.pdf","size":8}],)"
            R"("cc":[],"date":0,"draft":false,"flagged":false,"folder_id":0,"folder_role":"",)"
            R"("from":[{"addr":"ann@example.org","name":"Ann"}],"has_remote":false,"html":"","id":5,"seen":false,)"
            R"("subject":"","to":[]})");
}

TEST(RemoteAnswers, SettingsAndSyncStates) {
  EXPECT_EQ(settings_to_json({{"layout", "side"}, {"block_remote", "1"}}).dump(),
            R"({"block_remote":"1","layout":"side"})");
  EXPECT_EQ(settings_to_json({}).dump(), "{}");
  EXPECT_EQ(sync_status_to_json({}).dump(), "[]");
  EXPECT_EQ(sync_status_to_json({{{"account_id", 1}, {"state", "idle"}, {"text", ""}}}).dump(),
            R"([{"account_id":1,"state":"idle","text":""}])");
}

}  // namespace
}  // namespace qs::test
