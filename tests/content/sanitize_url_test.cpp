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
      {"", UrlShape::Relative, ""},
      {"images/a.png", UrlShape::Relative, ""},
      {"//example.com/a.png", UrlShape::Relative, ""},
      {"/a:b", UrlShape::Relative, ""},
      {"1http://x", UrlShape::Relative, ""},
      {"java script:x", UrlShape::Relative, ""},
      {"\xC2\xA0javascript:x", UrlShape::Relative, ""},
      {"java\xE2\x80\x8Bscript:x", UrlShape::Relative, ""},
      {"#top", UrlShape::Relative, ""},
      // schemes, after the browser's clean-up of the input
      {"JavaScript:alert(1)", UrlShape::Absolute, "javascript"},
      {" \x01\x1F javascript:x", UrlShape::Absolute, "javascript"},
      {"java\tscr\nipt\r:x", UrlShape::Absolute, "javascript"},
      {"mailto:a@b.example", UrlShape::Absolute, "mailto"},
      {"openpgp4fpr:ABCD", UrlShape::Absolute, "openpgp4fpr"},
      {"web+app:x", UrlShape::Absolute, "web+app"},
      {"cid:", UrlShape::Absolute, "cid"},
      {"data:text/html,<p>", UrlShape::Absolute, "data"},
      {"tel:+1 555", UrlShape::Absolute, "tel"},
      // special schemes need a valid host
      {"http://example.com/", UrlShape::Absolute, "http"},
      {"https:example.com", UrlShape::Absolute, "https"},
      {"https:\\\\example.com\\a", UrlShape::Absolute, "https"},
      {"http://user:pw@example.com:8080/x?y#z", UrlShape::Absolute, "http"},
      {"http://EXAMPLE.com:/", UrlShape::Absolute, "http"},
      {"http://%65xample.com/", UrlShape::Absolute, "http"},
      {"http://b\xC3\xBC"
       "cher.example/",
       UrlShape::Absolute, "http"},
      {"http://192.168.0.1/", UrlShape::Absolute, "http"},
      {"http://0x7f.1/", UrlShape::Absolute, "http"},
      {"http://4294967295/", UrlShape::Absolute, "http"},
      {"http://[::1]:80/", UrlShape::Absolute, "http"},
      {"http://[1:2:3:4:5:6:7:8]/", UrlShape::Absolute, "http"},
      {"http://[::ffff:192.168.0.1]/", UrlShape::Absolute, "http"},
      {"http:", UrlShape::Invalid, "http"},
      {"http://", UrlShape::Invalid, "http"},
      {"https:///", UrlShape::Invalid, "https"},
      {"http://user@/", UrlShape::Invalid, "http"},
      {"http://:80/", UrlShape::Invalid, "http"},
      {"http://exa mple.com/", UrlShape::Invalid, "http"},
      {"http://exa<mple.com/", UrlShape::Invalid, "http"},
      {"http://a%zzb/", UrlShape::Invalid, "http"},
      {"http://a%2Fb/", UrlShape::Invalid, "http"},
      {"http://example.com:65536/", UrlShape::Invalid, "http"},
      {"http://example.com:8o/", UrlShape::Invalid, "http"},
      {"http://1.2.3.256/", UrlShape::Invalid, "http"},
      {"http://1.2.3.4.5/", UrlShape::Invalid, "http"},
      {"http://4294967296/", UrlShape::Invalid, "http"},
      {"http://09.1/", UrlShape::Invalid, "http"},
      {"http://[::1/", UrlShape::Invalid, "http"},
      {"http://[1:2:3:4:5:6:7:8:9]/", UrlShape::Invalid, "http"},
      {"http://[1::2::3]/", UrlShape::Invalid, "http"},
      {"http://[::1.2.3.256]/", UrlShape::Invalid, "http"},
      {"http://[g::1]/", UrlShape::Invalid, "http"},
      // other schemes: a host only after "//", and a looser one
      {"ssh://user@host:22", UrlShape::Absolute, "ssh"},
      {"ssh:///path", UrlShape::Absolute, "ssh"},
      {"news:comp.lang", UrlShape::Absolute, "news"},
      {"ssh://:22", UrlShape::Invalid, "ssh"},
      {"ssh://ho st/", UrlShape::Invalid, "ssh"},
      {"ssh://host:x/", UrlShape::Invalid, "ssh"},
      {"ssh://[::1/", UrlShape::Invalid, "ssh"},
  };
  for (const Case& c : cases) {
    const UrlParse url = parse_url_shape(c.value);
    EXPECT_EQ(url.shape, c.shape) << c.value;
    if (c.shape != UrlShape::Relative) {
      EXPECT_EQ(url.scheme, c.scheme) << c.value;
    }
  }
}

}  // namespace
}  // namespace qs
