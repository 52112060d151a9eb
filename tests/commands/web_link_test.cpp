// Which links may leave the web view for the user's browser.
#include "commands/web_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qs {
namespace {

TEST(WebLink, Rule) {
  const std::string long_tail(kMaxWebLinkBytes - 8, 'a');  // "https://" + tail = the limit exactly
  struct Case {
    std::string url;
    bool passes;
  } cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/Path", true},
      {"HtTp://x", true},
      {"http://", true},
      {"https://" + long_tail, true},
      {"https://" + long_tail + "a", false},
      {"https://example.org/ä€😀", true},
      {"mailto:ann@example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:/example.org", false},
      {" https://example.org", false},
      {"https://example.org/a b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/\x7f", false},
      {"https://example.org/\xc2\x85", false},      // U+0085
      {"https://example.org/\xc2\xa0", false},      // no-break space
      {"https://example.org/\xe2\x80\x8a", false},  // hair space
      {"https://example.org/\xe2\x80\xaf", false},  // narrow no-break space
      {"https://example.org/\xe3\x80\x80", false},  // ideographic space
      {"https://example.org/\xe2\x80\x8b", true},   // zero-width space is not white space
      {std::string("https://example.org/\0x", 21), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_link(c.url), c.passes) << c.url;
}

}  // namespace
}  // namespace qs
