// Display rendering: whole messages from small .eml fixtures, and the pieces (plain-text links,
// the remote-picture check, the inline-picture types) as tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "content/css_urls.hpp"
#include "content/limits.hpp"
#include "content/reader/in_reader.hpp"
#include "content/render.hpp"
#include "content/texts.hpp"
#include "support/alloc_count.hpp"
#include "util/text.hpp"

namespace qs {

void PrintTo(const AttachmentInfo& a, std::ostream* os) {
  *os << "{" << a.index << ", " << a.name << ", " << a.mime << ", " << a.size << "}";
}

namespace {

ParsedMessage load(const std::string& name) {
  std::ifstream f(std::string(QS_SOURCE_DIR) + "/tests/content/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::optional<ParsedMessage> m = parse_message(ss.str());
  if (!m) throw std::runtime_error("fixture does not parse: " + name);
  return std::move(*m);
}

std::string wrap(std::string_view inner) {
  return "<div style=\"white-space:pre-wrap\">" + std::string(inner) + "</div>";
}

TEST(RenderBody, InlinePicturesAndVisibleAttachments) {
  const ParsedMessage m = load("render_related.eml");
  const std::string svg = base64_encode("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  const std::string expected =
      "<p>Logo: <img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\"> Chart: <img "
      "src=\"data:image/svg+xml;base64," +
      svg + "\"> Doc: <img> Missing: <img></p>";
  for (RenderMode mode : {RenderMode::Display, RenderMode::Compose}) {
    const RenderedBody body = render_body(m, mode);
    EXPECT_EQ(body.html, expected);
    // The picture, the drawing and the PDF are shown (or named) by cid: and left out; the table
    // keeps its place among all four attachments.
    const std::vector<AttachmentInfo> listed = {{3, "data.csv", "text/csv", 7}};
    EXPECT_EQ(body.attachments, listed);
    EXPECT_FALSE(body.has_remote);
  }
  const std::vector<AttachmentPart> parts = collect_attachment_parts(m);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "data.csv");
  EXPECT_EQ(parts[0].content, "a,b\n1,2");
  EXPECT_EQ(parts[0].content.data(), m.attachment(3).content.data());  // borrowed, not copied
}

TEST(RenderBody, RemotePicturesByMode) {
  struct Row {
    const char* file;
    RenderMode mode;
    bool has_remote;
    const char* html;
  } rows[] = {
      {"render_remote.eml", RenderMode::Display, true,
       "<p style=\"background:url(&quot;https://cdn.example.com/bg.png&quot;)\">Hi</p><img "
       "src=\"https://cdn.example.com/a.png\" class=\"x\"><a href=\"https://example.com/\" rel=\"noopener noreferrer\">"
       "link</a>\n"},
      {"render_remote.eml", RenderMode::Compose, false,
       "<p>Hi</p><img src=\"qs-remote:https://cdn.example.com/a.png\"><a href=\"https://example.com/\" "
       "rel=\"noopener noreferrer\">link</a>\n"},
      {"render_remote_link_only.eml", RenderMode::Display, false,
       "<p>Only a <a href=\"https://example.com/\" rel=\"noopener noreferrer\">link</a> and <img></p>\n"},
  };
  for (const Row& r : rows) {
    const RenderedBody body = render_body(load(r.file), r.mode);
    EXPECT_EQ(body.has_remote, r.has_remote) << r.file;
    EXPECT_EQ(body.html, r.html) << r.file;
  }
}

TEST(RenderBody, PlainTextMessages) {
  struct Row {
    const char* file;
    std::string html;
  } rows[] = {
      {"render_plain.eml",
       wrap("Visit <a href=\"https://example.com/path?a=1&amp;b=2\">https://example.com/path?a=1&amp;b=2</a>). Or "
            "&quot;<a href=\"http://x.example/q\">http://x.example/q</a>&quot;.\nHTTPS://UPPER.example is not linked. "
            "Bare <a href=\"http://\">http://</a>. end\n&lt;tag&gt; &amp; 'single'\n")},
      {"render_two_text_parts.eml", wrap("a\nb")},
      {"render_attachment_only.eml", wrap("")},
  };
  for (const Row& r : rows) {
    const RenderedBody body = render_body(load(r.file), RenderMode::Display);
    EXPECT_EQ(body.html, r.html) << r.file;
    EXPECT_FALSE(body.has_remote) << r.file;
  }
  const RenderedBody only = render_body(load("render_attachment_only.eml"), RenderMode::Display);
  const std::vector<AttachmentInfo> listed = {{0, "only.pdf", "application/pdf", 9}};
  EXPECT_EQ(only.attachments, listed);
}

TEST(RenderPlainText, LinksAndEscapes) {
  struct Case {
    const char* text;
    const char* inner;
  } cases[] = {
      {"(see https://a.example/x).", "(see <a href=\"https://a.example/x\">https://a.example/x</a>)."},
      {"https://a.example/?q=1,2;!?:", "<a href=\"https://a.example/?q=1,2\">https://a.example/?q=1,2</a>;!?:"},
      {"HTTP://A.EXAMPLE", "HTTP://A.EXAMPLE"},
      {"<http://a.example>'", "&lt;<a href=\"http://a.example\">http://a.example</a>&gt;'"},
      {"http://a.example\xC2\xA0next", "<a href=\"http://a.example\">http://a.example</a>\xC2\xA0next"},
      {"http://a.example\xE2\x80\x83next", "<a href=\"http://a.example\">http://a.example</a>\xE2\x80\x83next"},
      {"two http://a.example http://b.example",
       "two <a href=\"http://a.example\">http://a.example</a> <a href=\"http://b.example\">http://b.example</a>"},
      {"", ""},
      {"\xFFhttp://a.example", "\xEF\xBF\xBD<a href=\"http://a.example\">http://a.example</a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(in_reader::render_plain_text(c.text), wrap(c.inner)) << c.text;
}

TEST(RefersToRemotePictures, AsTheBrowserReadsTheAddresses) {
  struct Case {
    const char* html;
    bool remote;
  } cases[] = {
      {"<img src=\"http://x/a.png\">", true},
      {"<img SRC = 'https://x/a.png'>", true},
      {"<table><tr><td background=\"//x/bg.png\"></td></tr></table>", true},
      {"<p style=\"background:url(//x/a.png)\">", true},
      {"<p style=\"background:url( &quot;https://x/a.png&quot;)\">", true},
      {"<p style=\"background:URL('HTTP://x/a.png')\">", true},
      {"<img src=\"data:image/png;base64,AA\">", false},
      {"<img src=\"/local/a.png\">", false},
      {"<a href=\"https://x/\">x</a>", false},
      {"<img src=\"ftp://x/a.png\">", false},
      {"<p style=\"background:url(data:image/png;base64,AA)\">", false},
      {"<p style=\"background:url( 'CID:x' )\">", false},
      {"<p style=\"color:red\">url http://x/a.png</p>", false},
      {"<p>src=\"http://x/a.png\"</p>", false},
      // What the browser fetches: the address as the URL parser reads it, after character references.
      {"<img src=\"http:\\\\h/x\">", true},
      {"<img src=\"http:/h/x\">", true},
      {"<img src=\"https:h/x\">", true},
      {"<img src=\"ht&#9;tp://h/x\">", true},
      {"<img src=\"h&#x0A;ttps://h/x\">", true},
      {"<img src=\" &#1;http://h/x\">", true},
      {"<img src=\" \x01https:h/x\">", true},  // a raw control character, as the sanitiser writes it
      {"<img src=\"\\\\h/x\">", true},
      {"<img src=\"HtTpS://h/x\">", true},
      // CSS, after its escapes: any address other than data: or cid: counts.
      {"<p style=\"background:url(a.png)\">", true},
      {"<p style=\"background:u\\72l(http://h/x)\">", true},
      {"<p style=\"background:url(\\68ttp://h/x)\">", true},
      {"<p style=\"background:url(\\64 ata:image/png;base64,AA)\">", false},
      {"<p style=\"background-image:image-set(&quot;http://h/x&quot; 1x)\">", true},
      {"<p style=\"background-image:-webkit-image-set('//h/x' 1x)\">", true},
      {"<style>@import \"http://h/x.css\";</style>", true},
      {"<style>@im\\70ort 'http://h/x.css';</style>", true},
      {"<style>p { background: URL ( x ) }</style>", false},
      {"<style>/* url(http://h/x) */ p { color: red }</style>", false},
      {"<style>p::after { content: 'url(http://h/x)' }</style>", false},
      {"<style>p { background: /**/url(http://h/x) }</style>", true},
      {"<style>@font-face { src: url(\"f.woff\") }</style>", true},
      {"<style>p { cursor: src(\"http://h/x\") }</style>", true},
      {"<style>p { filter: url(#shadow) }</style>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(refers_to_remote_pictures(c.html), c.remote) << c.html;
}

// var() carries a string into image-set() or src(), so a custom property or a var()/env() fallback
// holding anything that looks like an address counts; other strings there do not.
TEST(RefersToRemotePictures, AddressesThatVariablesCarry) {
  struct Case {
    const char* html;
    bool remote;
  } cases[] = {
      {"<div style='--u:\"http://example.net/p\";background-image:image-set(var(--u) 1x)'>", true},
      {"<div style=\"--u: '//h/x'\">", true},
      {"<div style=\"--u:'\\68ttps://h/x'\">", true},
      {"<div style=\"--u:&quot;HTTPS:h/x&quot;\">", true},
      {"<p style=\"background-image:image-set(var(--none, &quot;http://h/x&quot;) 1x)\">", true},
      {"<p style=\"background:image-set(env(x, 'https://h/x') 1x)\">", true},
      {"<p style=\"cursor:src(var(--a, var(--b, 'http://h/x')))\">", true},
      {"<style>p { --u: 'http://h/x' } q { background: image-set(var(--u) 1x) }</style>", true},
      {"<style>@property --u { syntax: '*'; inherits: false; initial-value: 'http://h/x' }</style>", true},
      {"<div style=\"--label:&quot;Hello, world&quot;;--font:'Segoe UI';font-family:var(--font, 'Arial')\">", false},
      {"<div style=\"--u:'data:image/png;base64,AA'\">", false},
      {"<div style=\"--n: 1; content: 'http://h/x'\">", false},
      {"<style>p { --n: 1 } p::after { content: 'http://h/x' }</style>", false},
      {"<p style=\"background:image-set(var(--a, calc(1 + 'http://h/x')) 1x)\">", true},
      {"<p style=\"background:image-set(var(--a, 1) 1x); content: 'http://h/x'\">", false},
  };
  for (const Case& c : cases) EXPECT_EQ(refers_to_remote_pictures(c.html), c.remote) << c.html;
  // Deep brackets around and after the fallback: the open var() is counted, not searched for.
  const std::string open(20000, '(');
  EXPECT_TRUE(refers_to_remote_pictures("<style>p{x:" + open + "var(--a," + open + "'http://h/x'}</style>"));
  EXPECT_FALSE(refers_to_remote_pictures("<style>p{x:var(--a)" + open + "'http://h/x'}</style>"));
}

// The scan keeps a byte per open bracket, not a name: brackets then strings cost memory (and time)
// in proportion to their number.
TEST(AnyCssUrl, OpenBracketsCostInProportion) {
  const std::string css = std::string(50000, '(') + "var(--a, " + std::string(100000, '\'') + "'http://h/x'";
  test::AllocationCounter count;
  EXPECT_TRUE(any_css_url(css, [](std::string_view address) { return address == "http://h/x"; }));
  EXPECT_LE(count.allocated(), 2 * css.size());
}

// The whole road: the sanitiser keeps these (they are sound addresses), so the banner must offer them.
TEST(RenderBody, RemotePicturesThatTheBrowserWouldFetch) {
  for (const char* html : {
           "<img src=\"http:\\\\h/x\">",
           "<img src=\"http:/h/x\">",
           "<img src=\"https:h/x\">",
           "<img src=\"ht&#9;tp://h/x\">",
           "<img src=\" &#1;https:h/x\">",
           "<p style=\"background:u\\72l(http://h/x)\">a</p>",
           "<p style=\"background:url(\\68ttp://h/x)\">a</p>",
           "<p style=\"background-image:image-set(&quot;http://h/x&quot; 1x)\">a</p>",
           "<style>@import \"http://h/x.css\";</style><p>a</p>",
       }) {
    SCOPED_TRACE(html);
    std::optional<ParsedMessage> m =
        parse_message(std::string("Subject: s\nContent-Type: text/html; charset=utf-8\n\n") + html + "\n");
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(render_body(*m, RenderMode::Display).has_remote);
    EXPECT_FALSE(render_body(*m, RenderMode::Compose).has_remote);
  }
}

// Built by hand, so each row can carry a MIME type that no parser would produce.
ParsedMessage message_with_picture(const std::string& mime, const std::string& html) {
  ParsedMessage m;
  MimePart body;
  body.index = 0;
  body.kind = BodyKind::Html;
  body.media_type = body.mime = "text/html";
  body.text = body.content = html;
  MimePart picture;
  picture.index = 1;
  picture.mime = picture.media_type = mime;
  picture.content = "PIC";
  picture.content_id = "p1";
  m.parts = {body, picture};
  m.html_body = {0};
  m.text_body = {0};
  m.attachments = {1};
  return m;
}

TEST(RenderBody, OnlyPlainPictureTypesAreInlined) {
  struct Case {
    const char* mime;
    bool inlined;
  } cases[] = {
      {"image/png", true},  {"image/svg+xml", true}, {"image/x.a-b", true},      {"image/", false},
      {"image/p g", false}, {"image", false},        {"application/pdf", false}, {"text/plain", false},
  };
  for (const Case& c : cases) {
    const RenderedBody body = render_body(message_with_picture(c.mime, "<img src=\"cid:p1\">"), RenderMode::Display);
    const std::string inlined = std::string("<img src=\"data:") + c.mime + ";base64,UElD\">";
    EXPECT_EQ(body.html, c.inlined ? inlined : "<img>") << c.mime;
    EXPECT_TRUE(body.attachments.empty()) << c.mime;  // shown by cid:, so never listed
  }
  // The id must follow "cid:" exactly; in other letter case the picture is neither inlined nor hidden.
  const RenderedBody other_case =
      render_body(message_with_picture("image/png", "<img src=\"cid:P1\">"), RenderMode::Display);
  EXPECT_EQ(other_case.html, "<img>");
  ASSERT_EQ(other_case.attachments.size(), 1u);
  EXPECT_EQ(other_case.attachments[0].index, 0u);
}

// An id that holds "cid:" makes every "cid:" of "cid:cid:cid:..." read the whole id again; what all
// of them read is bounded, and an id not found by then is listed rather than hidden.
TEST(RenderBody, FindingIdsAfterCidReadsTheHtmlAFewTimesAtMost) {
  std::string long_id;
  while (long_id.size() + 5 < content_limits::kMaxContentIdBytes) long_id += "cid:";
  long_id += "x";
  std::string run;
  while (run.size() < (1u << 20)) run += "cid:";
  const struct {
    const char* name;
    std::string id;
    std::string html;
    bool shown;
  } rows[] = {
      {"an id that holds cid:", "cid:p", "<img src=\"cid:cid:p\">", true},
      {"a long one, soon", long_id, "cid:" + long_id + run, true},
      {"a long one after a run that reads it again at every cid:", long_id, run + long_id, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedMessage m = message_with_picture("image/png", row.html);
    m.parts[1].content_id = row.id;
    testing::internal::CaptureStderr();
    const bool listed = !list_visible_attachments(m, row.html).empty();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed, !row.shown);
    EXPECT_EQ(log.find("the rest are listed") != std::string::npos, !row.shown) << log;
  }
}

TEST(JoinTextParts, JoinsWithLineFeeds) {
  auto message = [](std::vector<std::pair<BodyKind, std::string>> parts) {
    ParsedMessage m;
    for (auto& [kind, text] : parts) {
      MimePart p;
      p.index = m.parts.size();
      p.kind = kind;
      p.text = text;
      m.text_body.push_back(p.index);
      m.parts.push_back(std::move(p));
    }
    return m;
  };
  EXPECT_EQ(join_text_parts(message({{BodyKind::Text, "a"}, {BodyKind::Text, "b"}})), "a\nb");
  EXPECT_EQ(join_text_parts(message({{BodyKind::Text, ""}, {BodyKind::Text, "b"}})), "b");
  EXPECT_EQ(join_text_parts(message({{BodyKind::Html, "<p>x</p>"}, {BodyKind::Other, "z"}, {BodyKind::Text, "y"}})),
            "x\ny");
  EXPECT_EQ(join_text_parts(message({{BodyKind::Text, "a"}, {BodyKind::Html, "<p> </p>"}, {BodyKind::Text, "c"}})),
            "a\nc");
}

TEST(CollectMailboxes, TrimsAndDropsEmptyEntries) {
  const std::vector<Mailbox> in = {{" Ann\xC2\xA0", " ann@x "}, {"  ", "\t"}, {"", "b@x"}};
  const std::vector<Mailbox> out = {{"Ann", "ann@x"}, {"", "b@x"}};
  EXPECT_EQ(collect_mailboxes(in), out);
}

TEST(EscapeHtml, FourCharacters) { EXPECT_EQ(escape_html("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f"); }

}  // namespace
}  // namespace qs

namespace qs {
namespace {

std::string related_with_picture(std::string_view html, size_t picture_bytes) {
  return "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
         std::string(html) +
         "\r\n--b\r\nContent-Type: image/png\r\nContent-ID: <p>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         base64_encode(std::string(picture_bytes, 'x')) + "\r\n--b--\r\n";
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A picture is sent once but may be named thousands of times; each reference is a copy of it.
// The copies past a fixed amount are left out (the first reference always shows the picture), and
// the reader is told.
TEST(RenderBody, APictureReferredToManyTimesIsCopiedWithinALimit) {
  const std::string data_url = "data:image/png;base64," + base64_encode(std::string(100 * 1024, 'x'));
  std::string many;
  for (int k = 0; k < 400; ++k) many += "<img src=\"cid:p\">";
  struct Row {
    const char* name;
    std::string html;
    size_t shown;
    bool notice;
  } rows[] = {
      {"twice: both shown", "<p>a <img src=\"cid:p\"> b <img src=\"cid:p\"></p>", 2, false},
      {"400 times", many, 1 + content_limits::kMaxInlinePictureRepeatBytes / data_url.size(), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ParsedMessage> m = parse_message(related_with_picture(r.html, 100 * 1024));
    ASSERT_TRUE(m);
    for (RenderMode mode : {RenderMode::Display, RenderMode::Compose}) {
      const RenderedBody body = render_body(*m, mode);
      EXPECT_EQ(count(body.html, data_url), r.shown);
      EXPECT_LE(body.html.size(), (r.shown + 1) * data_url.size() + r.html.size());
      const bool notice = body.html.find(content_texts::kPictureRepeatsNotShown) != std::string::npos;
      EXPECT_EQ(notice, r.notice && mode == RenderMode::Display);
      EXPECT_TRUE(body.attachments.empty());
    }
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

std::string related_with_pictures(std::string_view html, size_t pictures, size_t picture_bytes) {
  std::string raw = "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" +
                    std::string(html) + "\r\n";
  for (size_t k = 0; k < pictures; ++k) {
    raw += "--b\r\nContent-Type: image/png\r\nContent-ID: <p" + std::to_string(k) +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64_encode(std::string(picture_bytes, static_cast<char>('a' + k))) + "\r\n";
  }
  return raw + "--b--\r\n";
}

// Many pictures, each named many times: every picture's first reference shows it, the copies stay
// within the limit, the stored text is the text, and the remote-pictures check (which does not
// read the copies) still finds a remote picture among them.
TEST(RenderBody, PicturesReferredToManyTimesEachShowAndTheRemoteCheckStillSees) {
  const size_t pictures = 20, bytes = 50 * 1024;
  std::string many;
  for (size_t k = 0; k < 200 * pictures; ++k) many += "<img src=\"cid:p" + std::to_string(k % pictures) + "\">";
  struct Row {
    const char* name;
    std::string html;
    const char* text;  // stored
    bool remote;
  } rows[] = {
      {"pictures only", "<p>caption</p>" + many, "caption", false},
      {"a remote picture after them", "<p>caption</p>" + many + "<img src=\"https://x.example/a.png\">", "caption",
       true},
      {"a remote background between them",
       "<p>caption</p>" + many + "<div style=\"background:url(http://x.example/b)\">b</div>" + many, "caption\n\nb",
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ParsedMessage> m = parse_message(related_with_pictures(r.html, pictures, bytes));
    ASSERT_TRUE(m);
    EXPECT_EQ(join_text_parts(*m), r.text);
    const RenderedBody body = render_body(*m, RenderMode::Display);
    size_t firsts = 0;
    for (size_t k = 0; k < pictures; ++k) {
      const std::string data_url =
          "data:image/png;base64," + base64_encode(std::string(bytes, static_cast<char>('a' + k)));
      EXPECT_GE(count(body.html, data_url), 1u) << k;
      firsts += data_url.size();
    }
    EXPECT_LE(body.html.size(), firsts + content_limits::kMaxInlinePictureRepeatBytes + r.html.size() + 1024);
    EXPECT_NE(body.html.find(content_texts::kPictureRepeatsNotShown), std::string::npos);
    EXPECT_EQ(body.has_remote, r.remote);
  }
}

}  // namespace
}  // namespace qs
