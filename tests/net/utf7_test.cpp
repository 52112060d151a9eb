#include <gtest/gtest.h>

#include "net/imap/utf7.hpp"

namespace qs::imap {
namespace {

TEST(MailboxNames, RoundTrip) {
  struct Case {
    const char* utf8;
    const char* mutf7;
  } cases[] = {
      {"Café", "Caf&AOk-"},
      {"&", "&-"},
      {"A&B", "A&-B"},
      {"INBOX", "INBOX"},
      {"", ""},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"Entwürfe & Vorlagen", "Entw&APw-rfe &- Vorlagen"},
      {"\xF0\x9F\x93\xAB box", "&2D3c6w- box"},  // outside the BMP: a surrogate pair
      {"tab\there", "tab&AAk-here"},             // control characters are encoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(encode_mailbox_name(c.utf8), c.mutf7);
    EXPECT_EQ(decode_mailbox_name_strict(c.mutf7), std::string(c.utf8));
    EXPECT_EQ(decode_mailbox_name(c.mutf7), c.utf8);
  }
}

TEST(MailboxNames, BadInputFallsBackToTheRawName) {
  struct Case {
    const char* name;
    std::string wire;
    std::string shown;
  } cases[] = {
      {"unterminated run", "Caf&AOk", "Caf&AOk"},
      {"bad base64 character", "&AO*-", "&AO*-"},
      {"left-over bits", "&AOkA-", "&AOkA-"},
      {"lone low surrogate", "&3gA-", "&3gA-"},
      {"lone high surrogate", "&2D0-", "&2D0-"},
      {"raw utf-8 from the server", "Caf\xC3\xA9", "Café"},
      {"raw invalid bytes", "Caf\xE9", "Caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_mailbox_name_strict(c.wire));
    EXPECT_EQ(decode_mailbox_name(c.wire), c.shown);
  }
}

TEST(MailboxNames, InvalidUtf8IsEncodedAsReplacementCharacter) {
  EXPECT_EQ(encode_mailbox_name("a\xFF"
                                "b"),
            "a&,,0-b");
}

}  // namespace
}  // namespace qs::imap
