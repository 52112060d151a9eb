// Attachment text for the search index: which kinds give text, how XML and words are cut, and that
// hostile files (a ZIP bomb, a PDF that exhausts the extractor, an extractor that crashes or hangs)
// cost a bounded amount and give no text.
#include "content/attachment_text.hpp"
#include "content/reader/in_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "content/attachment_fixtures.hpp"
#include "content/pdf_text.hpp"
#include "support/alloc_count.hpp"

namespace qs {
namespace {

using test::make_zip;
using test::word_xml;

std::string text_or_none(const std::optional<std::string>& t) { return t ? *t : "(none)"; }

TEST(XmlToText, TagsBecomeSpacesAndEntitiesDecodeOnce) {
  struct Case {
    std::string in;
    std::string words;  // after limit_words
  } cases[] = {
      {"a<b>c</b>d", "a c d"},
      {"&amp;lt;", "&lt;"},
      {"&lt;tag&gt; &quot;q&quot; &apos;s&apos;", "<tag> \"q\" 's'"},
      {"&#65; &nbsp; &amp", "&#65; &nbsp; &amp"},
      {"<w:t xml:space=\"preserve\">x&gt;y</w:t>", "x>y"},
      {"caf\xc3\xa9<br/>na\xc3\xafve", "caf\xc3\xa9 na\xc3\xafve"},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_words(xml_to_text(c.in)), c.words) << c.in;
}

TEST(LimitWords, JoinsWordsAndStopsAtTheFirstThatDoesNotFit) {
  const std::string fits(1499999, 'w');
  const std::string too_long(1500000, 'w');
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"runs of Unicode white space",
       " a\xc2\xa0\xc2\xa0"
       "b\n\t c\xe3\x80\x80",
       "a b c"},
      {"only white space", " \r\n ", ""},
      {"a word of 1,499,999 bytes", fits, fits},
      {"a word of 1,500,000 bytes", too_long, ""},
      {"the word that does not fit ends the text", "a " + fits + " b", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_words(c.in), c.out) << c.name;
}

TEST(AttachmentText, ByExtensionThenByMimeType) {
  const std::string docx = make_zip({{"word/document.xml", word_xml("body words")},
                                     {"word/header1.xml", word_xml("header words")},
                                     {"word/styles.xml", word_xml("styles not indexed")}});
  const std::string headers_only = make_zip({{"word/footer2.xml", word_xml("only in the footer")}});
  const std::string xlsx = make_zip({{"xl/sharedStrings.xml", "<sst><si><t>Revenue</t></si></sst>"},
                                     {"xl/worksheets/sheet1.xml", "<c><v>12345</v></c>"}});
  const std::string pptx = make_zip({{"ppt/slides/slide1.xml", "<a:t>first slide</a:t>"},
                                     {"ppt/slides/_rels/slide1.xml.rels", "<r>relations</r>"},
                                     {"ppt/notesSlides/notesSlide1.xml", "<a:t>notes</a:t>"}});
  const std::string odt = make_zip({{"content.xml", "<text:p>open document</text:p>"}, {"meta.xml", "<m>meta</m>"}});
  const std::string pdf = test::text_pdf("portable words");
  struct Case {
    const char* name;
    const char* mime;
    std::string content;
    std::string text;
  } cases[] = {
      {"notes.TXT", "application/octet-stream", "plain  text\n", "plain text"},
      {"data.csv", "text/csv", "a,\xff,b", "a,\xef\xbf\xbd,b"},
      {"README", "text/plain", "no dot at all", "no dot at all"},
      {"README", "application/octet-stream", "no dot, no text type", "(none)"},
      {"page.HTML", "text/html", "<p>x &amp; y</p>", "x & y"},
      {"feed.xml", "application/xml", "<a>one</a><b>two</b>", "one two"},
      {"letter.docx", "application/octet-stream", docx, "body words header words"},
      {"headers.docx", "application/octet-stream", headers_only, "only in the footer"},
      {"sheet.xlsx", "application/octet-stream", xlsx, "Revenue"},
      {"deck.pptx", "application/octet-stream", pptx, "first slide"},
      {"text.odt", "application/octet-stream", odt, "open document"},
      {"broken.docx", "application/octet-stream", "not a zip archive", "(none)"},
      {"empty.docx", "application/octet-stream", make_zip({{"word/document.xml", "<w:t>  </w:t>"}}), "(none)"},
      {"scan.PDF", "application/octet-stream", pdf, "portable words"},
      {"no-extension", "application/pdf", pdf, "portable words"},
      {"broken.pdf", "application/pdf", "%PDF-1.4 garbage", "(none)"},
      {"archive.tar.gz", "application/gzip", "\x1f\x8b", "(none)"},
      {"invite.ics", "text/calendar", "BEGIN:VEVENT\r\nSUMMARY:Lunch\r\n", "BEGIN:VEVENT SUMMARY:Lunch"},
      {"photo.jpg", "text/plain", "typed as text", "typed as text"},
      {"photo.jpg", "Text/plain", "the type is compared case-sensitively", "(none)"},
  };
  for (const Case& c : cases) {
    ZipBudget budget;
    EXPECT_EQ(text_or_none(attachment_text(c.name, c.mime, c.content, budget)), c.text) << c.name;
  }
}

TEST(AttachmentText, AZipBombIsReadOnlyUpToItsBudget) {
  // 130 entries that all point at one member of 31 MB: 4 GB if read whole, from a 40 KB file.
  const std::string bomb = test::zip_bomb(31u << 20, 130);
  ASSERT_LT(bomb.size(), 64u * 1024);
  ZipBudget budget;
  test::AllocationCounter counter;  // counted where libzip runs: in this process, as a reader runs it
  std::optional<std::string> text = in_reader::office_text("docx", bomb, budget);
  // The members are all tag and give no text; the message's budget is spent after four of them,
  // so a second attachment of the same message reads nothing more.
  EXPECT_EQ(text_or_none(text), "(none)");
  EXPECT_EQ(budget.left, 0u);
  const std::string docx = make_zip({{"word/document.xml", word_xml("after the bomb")}});
  EXPECT_EQ(text_or_none(attachment_text("next.docx", "", docx, budget)), "(none)");
  // What was inflated is held in memory a few times over (the member, its text); the whole bomb
  // would be 4 GB, a member read past its cap or a budget ignored several times the budget.
  EXPECT_LT(counter.allocated(), 5 * kZipMessageBytes);
}

TEST(AttachmentText, AMemberLargerThanItsCapGivesTheTextBeforeTheCap) {
  std::string xml = "<w:t>first words ";
  while (xml.size() < kZipMemberBytes + 1000) xml += "filler\xc3\xa9 ";
  xml += "beyond the cap</w:t>";
  const std::string docx = make_zip({{"word/document.xml", xml}});
  ZipBudget budget;
  std::optional<std::string> text = attachment_text("big.docx", "", docx, budget);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("first words filler")) << text->substr(0, 40);
  EXPECT_EQ(text->find("beyond"), std::string::npos);
  EXPECT_EQ(budget.left, kZipMessageBytes - kZipMemberBytes);
}

TEST(LimitedChild, AnyWayOfFailingGivesNoTextAndTheCallerGoesOn) {
  const ChildLimits quick{std::chrono::milliseconds(1500), 1024};
  const std::string cut_text = std::string(1023, 'a');
  struct Case {
    const char* name;
    std::string script;
    std::string text;
  } cases[] = {
      {"text", "printf 'from the child'", "from the child"},
      {"its input", "cat", "the input"},
      {"fails", "printf partial; exit 3", "(none)"},
      {"crashes", "printf partial; kill -SEGV $$", "(none)"},
      {"hangs", "printf partial; exec sleep 30", "(none)"},
      {"too much text is cut on a character boundary", "printf '" + cut_text + "\\303\\251'; exec sleep 30", cut_text},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(text_or_none(run_limited_program({"/bin/sh", "-c", c.script}, "the input", quick)), c.text) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
  }
  EXPECT_EQ(text_or_none(run_limited_program({"/nonexistent/program"}, "", quick)), "(none)");
}

// Threads allocating small and large blocks while children start: a bare fork could inherit an
// allocator lock one of them held, and its child would wait on it forever. A loaded machine took
// longer than the program's limit for one child: such a child still fails here, later.
TEST(PdfText, ExtractsWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back([&stop] {
      for (std::size_t n = 1; !stop; n = n * 7 % 400009) std::string churn(n, 'x');
    });
  }
  const std::string pdf = test::text_pdf("busy neighbours");
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i)
    texts.push_back(limit_words(extract_pdf_text(pdf, std::chrono::minutes(2)).value_or("(none)")));
  stop = true;
  for (std::thread& t : busy) t.join();
  EXPECT_EQ(texts, std::vector<std::string>(40, "busy neighbours"));
}

TEST(PdfText, APdfThatExhaustsTheExtractorGivesNoText) {
  const std::string bomb = test::memory_bomb_pdf();
  ASSERT_LT(bomb.size(), 200u * 1024);
  EXPECT_EQ(text_or_none(extract_pdf_text(bomb)), "(none)");
  std::optional<std::string> text = extract_pdf_text(test::text_pdf("still working"));
  ASSERT_TRUE(text);
  EXPECT_EQ(limit_words(*text), "still working");
}

}  // namespace
}  // namespace qs
