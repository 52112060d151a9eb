// Known script-injection vectors. Each output is parsed again as the page would parse it and
// walked node by node (tests/fuzz/html_safety_check.hpp): no element, attribute or address that
// could run script, fetch in compose mode, or fall outside the vocabulary may survive.
#include <gtest/gtest.h>

#include "content/sanitize.hpp"
#include "fuzz/html_safety_check.hpp"

namespace qs {
namespace {

struct Vector {
  const char* name;
  const char* html;
};

const Vector kVectors[] = {
    // script and event handlers
    {"script", "<script>alert(1)</script>"},
    {"script src upper case", "<SCRIPT SRC=//x.example/x.js></SCRIPT>"},
    {"unclosed script", "<p>a<script>alert(1)"},
    {"onerror", "<img src=x onerror=alert(1)>"},
    {"mixed-case handler", "<img src=\"x\" OnError=\"alert(1)\">"},
    {"handler glued to value", "<img src=\"x\"onerror=\"alert(1)\">"},
    {"body onload", "<body onload=alert(1)>x"},
    {"frameset onload", "<frameset onload=alert(1)>"},
    {"details ontoggle", "<details open ontoggle=alert(1)><summary>s</summary></details>"},
    {"onclick link", "<a href=\"#\" onclick=\"alert(1)\">x</a>"},
    {"media handlers", "<video><source onerror=alert(1)></video><audio src=x onerror=alert(1)>"},
    {"marquee onstart", "<marquee onstart=alert(1)>m</marquee>"},
    {"keygen onfocus", "<keygen autofocus onfocus=alert(1)>"},
    {"unclosed tag", "<img src=x onerror=alert(1)"},
    {"unclosed attribute", "<a href=\"javascript:alert(1)"},
    // URLs
    {"javascript href", "<a href=\"javascript:alert(1)\">x</a>"},
    {"javascript unquoted", "<a href=javascript:alert(1)>x</a>"},
    {"javascript mixed case", "<a href=\"JaVaScRiPt:alert(1)\">x</a>"},
    {"javascript tab", "<a href=\"java&#x09;script:alert(1)\">x</a>"},
    {"javascript raw tab", "<a href=\"java\tscript:alert(1)\">x</a>"},
    {"javascript newline", "<a href=\"java&#x0A;script:alert(1)\">x</a>"},
    {"javascript carriage return", "<a href=\"java&#13;script:alert(1)\">x</a>"},
    {"javascript named tab and colon", "<a href=\"java&Tab;script&colon;alert(1)\">x</a>"},
    {"javascript all references",
     "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>"},
    {"javascript padded references", "<a href=\"&#0000106&#0000097&#0000118&#0000097script:alert(1)\">x</a>"},
    {"javascript hex colon", "<a href=\"javascript&#x3A;alert(1)\">x</a>"},
    {"javascript leading controls", "<a href=\" &#14;  javascript:alert(1)\">x</a>"},
    {"javascript leading raw control", "<img src=\"\x01javascript:alert(1)\">"},
    {"javascript leading spaces in src", "<img src=\"   javascript:alert(1)\">"},
    {"javascript trailing space", "<a href=\"javascript:alert(1) \">x</a>"},
    {"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a><img src=\"VBScript:x\">"},
    {"data html link", "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>"},
    {"data html link with entity colon", "<a href=\"data&colon;text/html,<script>alert(1)</script>\">x</a>"},
    {"data html link with tab", "<a href=\"d&#9;ata:text/html,x\">x</a>"},
    {"data html picture", "<img src=\"data:text/html,<script>alert(1)</script>\">"},
    {"data html picture mixed case", "<img src=\" DaTa:TEXT/html,x\">"},
    {"srcset and friends", "<img srcset=\"javascript:alert(1)\" dynsrc=\"javascript:x\" lowsrc=\"javascript:x\">"},
    {"file url", "<a href=\"file:///etc/passwd\">x</a>"},
    // namespace confusion
    {"svg onload", "<svg onload=alert(1)>"},
    {"svg script", "<svg><script>alert(1)</script></svg>"},
    {"svg xlink href", "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>"},
    {"svg animate href", "<svg><animate attributeName=href values=javascript:alert(1) /><a><text>y</text></a></svg>"},
    {"svg set handler", "<svg><set attributeName=\"onmouseover\" to=\"alert(1)\"/></svg>"},
    {"svg style escapes", "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\"></svg>"},
    {"svg style with references", "<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>"},
    {"math style with references", "<math><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></math>"},
    {"math mglyph style", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"},
    {"math mglyph comment",
     "<math><mtext><table><mglyph><style><!--</style><img title=\"--&gt;&lt;/mglyph&gt;&lt;img&Tab;src=1&Tab;"
     "onerror=alert(1)&gt;\">"},
    {"form math nesting", "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>"},
    {"foreignObject iframe",
     "<svg><foreignObject><iframe srcdoc=\"<script>alert(1)</script>\"></iframe></foreignObject></svg>"},
    {"svg cdata", "<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"},
    // style and noscript
    {"markup inside style", "<style><img src=x onerror=alert(1)></style>"},
    {"style end inside attribute", "<style></style x=\"\"><img src=x onerror=alert(1)>"},
    {"unclosed style", "<style>a</style"},
    {"style import", "<style>@import 'http://x.example/x.css';</style><p>x</p>"},
    {"noscript title", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>"},
    {"noscript style", "<noscript><style></noscript><img src=x onerror=alert(1)></style></noscript>"},
    {"raw text elements",
     "<xmp><img src=x onerror=alert(1)></xmp><textarea><img src=x onerror=alert(1)></textarea>"
     "<title><img src=x onerror=alert(1)></title><noembed><img src=x onerror=alert(1)></noembed>"
     "<noframes><img src=x onerror=alert(1)></noframes>"},
    {"plaintext", "<plaintext><img src=x onerror=alert(1)>"},
    {"template", "<template><img src=x onerror=alert(1)><script>alert(1)</script></template>"},
    {"select", "<select><option><img src=x onerror=alert(1)></option></select>"},
    // document-level elements
    {"base", "<base href=\"javascript:alert(1)//\"><a href=\"x\">x</a>"},
    {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">"},
    {"link", "<link rel=stylesheet href=//x.example/x.css><link rel=import href=x>"},
    {"html head body", "<html><head><base href=x></head><body onload=alert(1)>b</body></html>"},
    {"form",
     "<form action=\"javascript:alert(1)\"><input type=submit><button "
     "formaction=javascript:alert(1)>b</button></form>"},
    {"isindex", "<isindex action=javascript:alert(1) type=image>"},
    {"iframe src", "<iframe src=\"javascript:alert(1)\"></iframe>"},
    {"iframe srcdoc", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>"},
    {"object embed", "<object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(1)\">"},
    // comments
    {"abrupt comment", "<!--><img src=x onerror=alert(1)>-->"},
    {"comment bang", "<!--!><img src=x onerror=alert(1)>-->"},
    {"comment bang close", "<!-- --!><img src=x onerror=alert(1)> -->"},
    {"comment in attribute", "<!--<img src=\"--><img src=x onerror=alert(1)>\">"},
    {"unclosed comment", "a<!-- <img src=x onerror=alert(1)>"},
    {"conditional comment", "<!--[if gte IE 4]><script>alert(1)</script><![endif]-->"},
    {"bogus comment", "<? <img src=x onerror=alert(1)> ?><! <img src=x onerror=alert(1)> >"},
    // attributes and links
    {"markup in attribute", "<p title=\"</p><img src=x onerror=alert(1)>\">t</p>"},
    {"rel and target", "<a href=\"http://x.example\" target=_blank rel=opener>x</a>"},
    {"style attribute in display", "<div style=\"background:url(http://x.example/a.png)\" class=c>d</div>"},
    {"remote pictures", "<img src=\"http://x.example/a.png\"><img src=\"//x.example/a.png\"><img src=\" https:x\">"},
};

TEST(SanitizeHtml, KnownScriptVectorsComeOutHarmless) {
  for (const Vector& v : kVectors) {
    for (bool compose : {false, true}) {
      const std::string out = sanitize_html(v.html, {}, compose);
      const std::vector<std::string> problems = test::html_safety_problems(out, compose);
      EXPECT_TRUE(problems.empty()) << v.name << (compose ? " (compose)" : " (display)") << ": " << out << "\n"
                                    << "first problem: " << (problems.empty() ? "" : problems.front());
    }
  }
}

TEST(SanitizeHtml, NulBytesInMarkup) {
  using namespace std::literals;
  for (std::string_view html : {"<a href=\"\0javascript:alert(1)\">x</a>"sv, "<scr\0ipt>alert(1)</script>"sv,
                                "<img src=x o\0nerror=alert(1)>"sv, "<style>\0</style><p>\0</p>"sv}) {
    for (bool compose : {false, true}) {
      const std::string out = sanitize_html(html, {}, compose);
      EXPECT_TRUE(test::html_safety_problems(out, compose).empty()) << out;
    }
  }
}

// The checker itself must catch what it is there to catch, or the test above proves nothing.
TEST(HtmlSafetyCheck, FlagsUnsafeMarkup) {
  const char* unsafe[] = {
      "<img src=x onerror=alert(1)>",
      "<a href=\"java&#9;script:alert(1)\" rel=\"noopener noreferrer\">x</a>",
      "<a href=\"data:text/html,x\" rel=\"noopener noreferrer\">x</a>",
      "<a href=\"http://x\">no rel</a>",
      "<svg><a></a></svg>",
      "<iframe></iframe>",
      "<img src=\"data:text/html,x\">",
      "<!-- c -->",
      "<p rel=\"noopener noreferrer\">x</p>",
  };
  for (const char* html : unsafe) EXPECT_FALSE(test::html_safety_problems(html, false).empty()) << html;
  EXPECT_FALSE(test::html_safety_problems("<style>p{}</style>", true).empty());
  EXPECT_FALSE(test::html_safety_problems("<img src=\"https://x/a.png\">", true).empty());
  EXPECT_TRUE(
      test::html_safety_problems("<style>p{}</style><p class=x>t</p><img src=\"data:image/png;base64,AA\">", false)
          .empty());
  // A browser drops line breaks inside an address: this is a picture.
  EXPECT_TRUE(test::html_safety_problems("<img src=\" DATA:imag\ne/png;base64,AA\">", false).empty());
}

TEST(SanitizeHtml, StyleTextCannotCloseItsElement) {
  // gumbo never leaves "</style" inside style text, but a foreign style element carries
  // decoded text; neither may reach the page as markup.
  const std::string out =
      sanitize_html("<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>", {}, false);
  EXPECT_EQ(out, "&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;");
}

}  // namespace
}  // namespace qs
