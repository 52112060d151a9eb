// The header section the message writer produces for identifiers that cannot be folded.
#include "content/message_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace qs {
namespace {

size_t longest_line(const std::string& text) {
  size_t longest = 0, start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    longest = std::max(longest, at - start);
  }
  return std::max(longest, text.size() - start);
}

// A 2,000-character In-Reply-To (from a hostile message being answered) is one token: written as it
// is, its line would pass the 998-byte limit. It is left out; the ordinary ids stay.
TEST(MessageWriter, AnIdTooLongForOneLineIsLeftOut) {
  const std::string huge = std::string(2000, 'a') + "@example.org";
  struct Case {
    const char* name;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    const char* want_in_reply_to;  // the header line, or "" when absent
    const char* want_references;
  } cases[] = {
      {"long In-Reply-To", huge, std::nullopt, "", ""},
      {"long id among References", "short@example.org", "one@example.org " + huge + " two@example.org",
       "In-Reply-To: <short@example.org>", "References: <one@example.org> <two@example.org>"},
      {"only a long id in References", std::nullopt, huge, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageParts parts;
    parts.from_addr = "bob@example.org";
    parts.message_id = "id@example.org";
    parts.in_reply_to = c.in_reply_to;
    parts.references = c.references;
    const std::string head = message_headers(parts, false);
    EXPECT_LE(longest_line(head), 998u);
    auto line = [&](const std::string& name) {
      size_t at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return std::string();
      return head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    };
    EXPECT_EQ(line("In-Reply-To"), c.want_in_reply_to);
    EXPECT_EQ(line("References"), c.want_references);
  }
}

}  // namespace
}  // namespace qs
