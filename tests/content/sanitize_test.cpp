// The sanitiser's policy and serialisation, as exact input -> output rows per mode.
#include <gtest/gtest.h>

#include "content/sanitize.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

struct Row {
  const char* name;
  const char* html;
  const char* display;  // expected in display mode
  const char* compose;  // expected in compose mode
};

InlineImages sample_images() {
  return {{"logo@example", "data:image/png;base64,iVBO"}, {"", "data:image/png;base64,EMPTY"}};
}

void expect_rows(const std::vector<Row>& rows, const InlineImages& images = {}) {
  for (const Row& row : rows) {
    EXPECT_EQ(sanitize_html(row.html, images, false), row.display) << row.name << " (display)";
    EXPECT_EQ(sanitize_html(row.html, images, true), row.compose) << row.name << " (compose)";
  }
}

TEST(SanitizeHtml, StyleAndScriptElements) {
  expect_rows({
      {"style kept in display, dropped in compose", "<style>p > a { color: red }</style><p>x</p>",
       "<style>p > a { color: red }</style><p>x</p>", "<p>x</p>"},
      {"script dropped with content", "a<script>alert(1)</script>b", "ab", "ab"},
      {"script inside kept element", "<div><script src=x.js></script>t</div>", "<div>t</div>", "<div>t</div>"},
      {"empty input", "", "", ""},
  });
}

TEST(SanitizeHtml, InlinePicturesByContentId) {
  InlineImages images = {{"logo@example", "data:image/png;base64,iVBO"}};
  expect_rows(
      {
          {"cid found", R"~(<img src="cid:logo@example">)~", R"~(<img src="data:image/png;base64,iVBO">)~",
           R"~(<img src="data:image/png;base64,iVBO">)~"},
          {"CID in capitals", R"~(<img src="CID:logo@example">)~", R"~(<img src="data:image/png;base64,iVBO">)~",
           R"~(<img src="data:image/png;base64,iVBO">)~"},
          {"id differs in case", R"~(<img src="cid:LOGO@example" alt="l">)~", R"~(<img alt="l">)~",
           R"~(<img alt="l">)~"},
          {"bare cid: not in map", R"~(<img src="cid:">)~", "<img>", "<img>"},
          {"spaces before cid", R"~(<img src="  cid:logo@example">)~", R"~(<img src="data:image/png;base64,iVBO">)~",
           R"~(<img src="data:image/png;base64,iVBO">)~"},
      },
      images);
  // "cid:" alone looks up the empty id, and finds it when the map holds one.
  EXPECT_EQ(sanitize_html(R"~(<img src="cid:">)~", sample_images(), false),
            R"~(<img src="data:image/png;base64,EMPTY">)~");
  EXPECT_EQ(sanitize_html(R"~(<img src="cid:logo@example">)~", {}, false), "<img>");
}

TEST(SanitizeHtml, DataPictures) {
  expect_rows({
      {"data:image kept", R"~(<img src="data:image/gif;base64,R0lG">)~", R"~(<img src="data:image/gif;base64,R0lG">)~",
       R"~(<img src="data:image/gif;base64,R0lG">)~"},
      {"upper case kept as written", R"~(<img src="DATA:IMAGE/PNG;base64,AA">)~",
       R"~(<img src="DATA:IMAGE/PNG;base64,AA">)~", R"~(<img src="DATA:IMAGE/PNG;base64,AA">)~"},
      {"other data type", R"~(<img src="data:text/html,<b>x</b>">)~", "<img>", "<img>"},
      {"data:image without slash", R"~(<img src="data:imagepng;base64,AA">)~", "<img>", "<img>"},
  });
}

TEST(SanitizeHtml, Links) {
  const char* rel = R"~( rel="noopener noreferrer")~";
  auto a = [&](const std::string& attrs) { return "<a" + attrs + rel + ">x</a>"; };
  const std::string bare = a("");
  const std::vector<std::pair<const char*, std::string>> rows = {
      {R"~(<a href="https://example.com/?a=1&amp;b=2">x</a>)~", a(R"~( href="https://example.com/?a=1&amp;b=2")~")},
      {R"~(<a href="data:text/html,hi">x</a>)~", bare},
      {R"~(<a href="DATA:text/html,hi">x</a>)~", bare},
      {R"~(<a href="   data:text/html,hi">x</a>)~", bare},
      {"<a href=\"da&#9;ta:text/html,hi\">x</a>", bare},
      {R"~(<a href="cid:part1">x</a>)~", bare},
      {R"~(<a href="Cid:part1">x</a>)~", bare},
      {"<a>x</a>", bare},
      {R"~(<a href="mailto:me@example.com" rel="opener" target="_blank">x</a>)~",
       a(R"~( href="mailto:me@example.com")~")},
      {R"~(<a href="page.html#top" hreflang="en">x</a>)~", a(R"~( href="page.html#top" hreflang="en")~")},
  };
  for (const auto& [html, expected] : rows) {
    EXPECT_EQ(sanitize_html(html, {}, false), expected) << html;
    EXPECT_EQ(sanitize_html(html, {}, true), expected) << html;
  }
}

TEST(SanitizeHtml, RemotePicturesInComposeMode) {
  expect_rows({
      {"http", R"~(<img src="http://ex.com/a.png">)~", R"~(<img src="http://ex.com/a.png">)~",
       R"~(<img src="qs-remote:http://ex.com/a.png">)~"},
      {"https with spaces and a line break", "<img src=\"  htt\nps://ex.com/A.png \">",
       "<img src=\"  htt\nps://ex.com/A.png \">", R"~(<img src="qs-remote:https://ex.com/A.png">)~"},
      {"scheme-relative", R"~(<img src="//ex.com/a.png">)~", R"~(<img src="//ex.com/a.png">)~",
       R"~(<img src="qs-remote://ex.com/a.png">)~"},
      {"https without slashes", R"~(<img src="https:ex.com/a.png">)~", R"~(<img src="https:ex.com/a.png">)~",
       R"~(<img src="qs-remote:https:ex.com/a.png">)~"},
      {"ftp kept", R"~(<img src="ftp://ex.com/a.png">)~", R"~(<img src="ftp://ex.com/a.png">)~",
       R"~(<img src="ftp://ex.com/a.png">)~"},
      {"relative kept", R"~(<img src="images/a.png">)~", R"~(<img src="images/a.png">)~",
       R"~(<img src="images/a.png">)~"},
      {"empty src kept", R"~(<img src="">)~", R"~(<img src="">)~", R"~(<img src="">)~"},
      // The browser reads a backslash as a slash: these name a host of their own too.
      {"two backslashes", R"~(<img src="\\ex.com:8080\a.png">)~", R"~(<img src="\\ex.com:8080\a.png">)~",
       R"~(<img src="qs-remote:\\ex.com:8080\a.png">)~"},
      {"slash and backslash", R"~(<img src="/\ex.com/a.png">)~", R"~(<img src="/\ex.com/a.png">)~",
       R"~(<img src="qs-remote:/\ex.com/a.png">)~"},
      {"leading space and control", "<img src=\" &#1;\\\\ex.com/a.png\">", "<img src=\" \x01\\\\ex.com/a.png\">",
       R"~(<img src="qs-remote:\\ex.com/a.png">)~"},
      {"one backslash stays relative", R"~(<img src="\a.png">)~", R"~(<img src="\a.png">)~", R"~(<img src="\a.png">)~"},
  });
}

TEST(SanitizeHtml, SchemesOutsideTheList) {
  expect_rows({
      {"javascript link", R"~(<a href="javascript:alert(1)">x</a>)~", R"~(<a rel="noopener noreferrer">x</a>)~",
       R"~(<a rel="noopener noreferrer">x</a>)~"},
      {"qs-remote in the message", R"~(<img src="qs-remote:http://ex.com/a.png">)~", "<img>", "<img>"},
      {"file picture", R"~(<img src="file:///etc/passwd">)~", "<img>", "<img>"},
      {"http without host", R"~(<img src="http://">)~", "<img>", "<img>"},
      {"bad port", R"~(<img src="http://ex.com:99999/a.png">)~", "<img>", "<img>"},
      {"space in host", R"~(<img src="https://ex ample.com/a.png">)~", "<img>", "<img>"},
      {"background never survives",
       R"~(<table background="http://ex.com/bg.png"><tr><td background="//x">1</td></tr></table>)~",
       "<table><tbody><tr><td>1</td></tr></tbody></table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
  });
}

TEST(SanitizeHtml, ClassAndStyleAttributes) {
  expect_rows({
      {"class", R"~(<p class="x">t</p>)~", R"~(<p class="x">t</p>)~", "<p>t</p>"},
      {"colour only", R"~(<p style="color: red">t</p>)~", R"~(<p style="color: red">t</p>)~",
       R"~(<p style="color: red">t</p>)~"},
      {"url in capitals", R"~(<p style="background: URL(http://x/a.png)">t</p>)~",
       R"~(<p style="background: URL(http://x/a.png)">t</p>)~", "<p>t</p>"},
      {"backslash", R"~(<p style="background: u\72l(x)">t</p>)~", R"~(<p style="background: u\72l(x)">t</p>)~",
       "<p>t</p>"},
      {"image in a property name", R"~(<ul style="list-style-image: none">t</ul>)~",
       R"~(<ul style="list-style-image: none">t</ul>)~", "<ul>t</ul>"},
      {"src(", R"~(<p style="content: src(x)">t</p>)~", R"~(<p style="content: src(x)">t</p>)~", "<p>t</p>"},
  });
}

TEST(SanitizeHtml, VocabularyAndStructure) {
  expect_rows({
      {"comments go", "a<!-- hidden -->b<!---->c", "abc", "abc"},
      {"tfoot unwrapped, rows stay", "<table><tfoot><tr><td>1</td></tr></tfoot></table>",
       "<table><tr><td>1</td></tr></table>", "<table><tr><td>1</td></tr></table>"},
      {"font keeps face, colour, size", R"~(<font face="Arial" color="red" size="2" id="f">x</font>)~",
       R"~(<font face="Arial" color="red" size="2">x</font>)~",
       R"~(<font face="Arial" color="red" size="2">x</font>)~"},
      {"blockquote keeps type and cite", R"~(<blockquote type="cite" cite="mid:1@x">q</blockquote>)~",
       R"~(<blockquote type="cite" cite="mid:1@x">q</blockquote>)~",
       R"~(<blockquote type="cite" cite="mid:1@x">q</blockquote>)~"},
      {"unknown and disallowed elements unwrapped", "<center><blink><form action=x><b>t</b></form></blink></center>",
       "<center><b>t</b></center>", "<center><b>t</b></center>"},
      {"per-tag attributes", R"~(<td colspan="2" href="x">1</td><ol start="3" type="a"><li>x</li></ol>)~",
       R"~(1<ol start="3"><li>x</li></ol>)~", R"~(1<ol start="3"><li>x</li></ol>)~"},
      {"table cells", R"~(<table align="center"><tr valign="top"><th scope="col" rowspan="2">h</th></tr></table>)~",
       R"~(<table align="center"><tbody><tr valign="top"><th scope="col" rowspan="2">h</th></tr></tbody></table>)~",
       R"~(<table align="center"><tbody><tr valign="top"><th scope="col" rowspan="2">h</th></tr></tbody></table>)~"},
      {"id and data attributes go", R"~(<div id="x" data-x="1" title="t">d</div>)~", R"~(<div title="t">d</div>)~",
       R"~(<div title="t">d</div>)~"},
      {"void elements", "a<br/>b<hr size=\"2\"><wbr>", "a<br>b<hr size=\"2\"><wbr>", "a<br>b<hr size=\"2\"><wbr>"},
  });
}

TEST(SanitizeHtml, SerialisesLikeTheHtmlStandard) {
  expect_rows({
      {"text escapes",
       "a &amp; b &lt; c &gt; d\xC2\xA0"
       "e \"q\" 'q'",
       "a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'q'", "a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'q'"},
      {"attribute escapes", "<p title='a&amp;b \"q\" <x> &nbsp;'>t</p>",
       "<p title=\"a&amp;b &quot;q&quot; <x> &nbsp;\">t</p>", "<p title=\"a&amp;b &quot;q&quot; <x> &nbsp;\">t</p>"},
      {"character references decoded", "<p title=\"&eacute;&#x41;\">&copy;</p>",
       "<p title=\"\xC3\xA9"
       "A\">\xC2\xA9</p>",
       "<p title=\"\xC3\xA9"
       "A\">\xC2\xA9</p>"},
      {"attribute names lower-cased", R"~(<P ALIGN="left" Title="t">x</P>)~", R"~(<p align="left" title="t">x</p>)~",
       R"~(<p align="left" title="t">x</p>)~"},
      {"broken markup repaired", "<b><i>x</b>y</i><p>z", "<b><i>x</i></b><i>y</i><p>z</p>",
       "<b><i>x</i></b><i>y</i><p>z</p>"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // An unknown element's name is read from the parsed text, which must outlive the tree.
      {"unknown element in repaired text", "<x-y>a\xFF</x-y><sc=\"z\">b",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  });
}

TEST(SanitizeHtml, OutputIsAlwaysUtf8) {
  // gumbo turns out-of-range numeric references into bytes that are not UTF-8.
  for (const char* html : {"&#2222222222;x", "<p title=\"&#2222222222\">t</p>", "&#x110000;&#xD800;&#0;", "a\xC3"}) {
    for (bool compose : {false, true}) {
      const std::string out = sanitize_html(html, {}, compose);
      EXPECT_TRUE(is_valid_utf8(out)) << html;
      EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos) << html;
    }
  }
}

TEST(RemoteFilter, AnswersByAttributeAndMode) {
  const InlineImages images = {{"a@b", "data:image/png;base64,AA"}};
  struct Case {
    const char* attribute;
    const char* value;
    bool compose;
    FilterVerdict verdict;
    const char* replaced;
  } cases[] = {
      {"background", "cid:a@b", false, FilterVerdict::Replace, "data:image/png;base64,AA"},
      {"background", "//x/bg.png", false, FilterVerdict::Keep, ""},
      {"background", "//x/bg.png", true, FilterVerdict::Replace, "qs-remote://x/bg.png"},
      {"background", "data:text/css,x", false, FilterVerdict::Remove, ""},
      {"src", "\x01\x02 http://x/a\t.png\xE3\x80\x80", true, FilterVerdict::Replace, "qs-remote:http://x/a.png"},
      {"src", "HTTP://X/A.PNG", true, FilterVerdict::Replace, "qs-remote:HTTP://X/A.PNG"},
      {"href", "http://x/", true, FilterVerdict::Keep, ""},
      {"href", " \tCID:x", false, FilterVerdict::Remove, ""},
      {"rel", "noopener noreferrer", true, FilterVerdict::Keep, ""},
      {"class", "x", true, FilterVerdict::Remove, ""},
      {"class", "x", false, FilterVerdict::Keep, ""},
      {"style", "BACKGROUND-IMAGE:none", true, FilterVerdict::Remove, ""},
      {"title", "url(x)", true, FilterVerdict::Keep, ""},
  };
  for (const Case& c : cases) {
    const RemoteFilter hook{images, c.compose};
    const FilterAnswer answer = remote_filter(hook, "img", c.attribute, c.value);
    EXPECT_EQ(answer.verdict, c.verdict) << c.attribute << "=" << c.value;
    if (c.verdict == FilterVerdict::Replace) {
      EXPECT_EQ(answer.value, c.replaced) << c.attribute << "=" << c.value;
    }
  }
}

}  // namespace
}  // namespace qs
