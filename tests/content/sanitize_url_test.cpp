// How href and src values are read: scheme, relative reference, or a URL no browser accepts.
#include <gtest/gtest.h>

#include "content/sanitize_url.hpp"

namespace qs {
namespace {

TEST(ParseUrlShape, SchemesHostsAndPorts) {
  struct Case {
    const char* value;
    UrlShape shape;
    const char* scheme;
  } cases[] = {
      // relative references: no scheme before a colon
      {"", UrlShape::relative, ""},
      {"images/a.png", UrlShape::relative, ""},
      {"//example.com/a.png", UrlShape::relative, ""},
      {"/a:b", UrlShape::relative, ""},
      {"1http://x", UrlShape::relative, ""},
      {"java script:x", UrlShape::relative, ""},
      {"\xC2\xA0javascript:x", UrlShape::relative, ""},
      {"java\xE2\x80\x8Bscript:x", UrlShape::relative, ""},
      {"#top", UrlShape::relative, ""},
      // schemes, after the browser's clean-up of the input
      {"JavaScript:alert(1)", UrlShape::absolute, "javascript"},
      {" \x01\x1F javascript:x", UrlShape::absolute, "javascript"},
      {"java\tscr\nipt\r:x", UrlShape::absolute, "javascript"},
      {"mailto:a@b.example", UrlShape::absolute, "mailto"},
      {"openpgp4fpr:ABCD", UrlShape::absolute, "openpgp4fpr"},
      {"web+app:x", UrlShape::absolute, "web+app"},
      {"cid:", UrlShape::absolute, "cid"},
      {"data:text/html,<p>", UrlShape::absolute, "data"},
      {"tel:+1 555", UrlShape::absolute, "tel"},
      // special schemes need a valid host
      {"http://example.com/", UrlShape::absolute, "http"},
      {"https:example.com", UrlShape::absolute, "https"},
      {"https:\\\\example.com\\a", UrlShape::absolute, "https"},
      {"http://user:pw@example.com:8080/x?y#z", UrlShape::absolute, "http"},
      {"http://EXAMPLE.com:/", UrlShape::absolute, "http"},
      {"http://%65xample.com/", UrlShape::absolute, "http"},
      {"http://b\xC3\xBC" "cher.example/", UrlShape::absolute, "http"},
      {"http://192.168.0.1/", UrlShape::absolute, "http"},
      {"http://0x7f.1/", UrlShape::absolute, "http"},
      {"http://4294967295/", UrlShape::absolute, "http"},
      {"http://[::1]:80/", UrlShape::absolute, "http"},
      {"http://[1:2:3:4:5:6:7:8]/", UrlShape::absolute, "http"},
      {"http://[::ffff:192.168.0.1]/", UrlShape::absolute, "http"},
      {"http:", UrlShape::invalid, "http"},
      {"http://", UrlShape::invalid, "http"},
      {"https:///", UrlShape::invalid, "https"},
      {"http://user@/", UrlShape::invalid, "http"},
      {"http://:80/", UrlShape::invalid, "http"},
      {"http://exa mple.com/", UrlShape::invalid, "http"},
      {"http://exa<mple.com/", UrlShape::invalid, "http"},
      {"http://a%zzb/", UrlShape::invalid, "http"},
      {"http://a%2Fb/", UrlShape::invalid, "http"},
      {"http://example.com:65536/", UrlShape::invalid, "http"},
      {"http://example.com:8o/", UrlShape::invalid, "http"},
      {"http://1.2.3.256/", UrlShape::invalid, "http"},
      {"http://1.2.3.4.5/", UrlShape::invalid, "http"},
      {"http://4294967296/", UrlShape::invalid, "http"},
      {"http://09.1/", UrlShape::invalid, "http"},
      {"http://[::1/", UrlShape::invalid, "http"},
      {"http://[1:2:3:4:5:6:7:8:9]/", UrlShape::invalid, "http"},
      {"http://[1::2::3]/", UrlShape::invalid, "http"},
      {"http://[::1.2.3.256]/", UrlShape::invalid, "http"},
      {"http://[g::1]/", UrlShape::invalid, "http"},
      // other schemes: a host only after "//", and a looser one
      {"ssh://user@host:22", UrlShape::absolute, "ssh"},
      {"ssh:///path", UrlShape::absolute, "ssh"},
      {"news:comp.lang", UrlShape::absolute, "news"},
      {"ssh://:22", UrlShape::invalid, "ssh"},
      {"ssh://ho st/", UrlShape::invalid, "ssh"},
      {"ssh://host:x/", UrlShape::invalid, "ssh"},
      {"ssh://[::1/", UrlShape::invalid, "ssh"},
  };
  for (const Case& c : cases) {
    const UrlParse url = parse_url_shape(c.value);
    EXPECT_EQ(url.shape, c.shape) << c.value;
    if (c.shape != UrlShape::relative) {
      EXPECT_EQ(url.scheme, c.scheme) << c.value;
    }
  }
}

}  // namespace
}  // namespace qs
