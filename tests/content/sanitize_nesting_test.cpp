// The guard in front of the parser: real mail passes untouched; hostile nesting is cut down so
// the tree the parser builds stays shallow and small.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "content/gumbo_tree.hpp"
#include "content/html_fragment.hpp"
#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"
#include "content/sanitize_nesting.hpp"

namespace qs {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t k = 0; k < n; ++k) {
    std::string piece(unit);
    for (size_t at = piece.find('#'); at != std::string::npos; at = piece.find('#'))
      piece.replace(at, 1, std::to_string(k));
    out += piece;
  }
  return out;
}

using test::parsed_tree;
using test::TreeSize;

TEST(LimitHtmlNesting, LeavesOrdinaryMailAlone) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"newsletter tables", repeat("<table width=600><tr><td><font face=\"Arial\"><b>Item #</b><p>text<br>"
                                   "<a href=\"http://x/#\">link</a></td><td><img src=\"cid:#\"></td></tr></table>",
                                   500)},
      {"unclosed paragraphs and items", "<ul>" + repeat("<li><p>point # <i>x</i>", 800) + "</ul>"},
      {"unclosed fonts in cells", "<table><tr>" + repeat("<td><font color=red>x</td>", 800) + "</tr></table>"},
      {"same unclosed bold in every block", repeat("<div><b>x</div>", 800)},
      {"misnested formatting", repeat("<b><i>x</b>y</i>", 800)},
      {"deep but sane nesting", repeat("<div>", 200) + "x" + repeat("</div>", 200)},
      {"comments and raw text hide tags", repeat("<!-- <div> --><script>'<div>'</script><style><div></style>", 800)},
      {"quoted angle brackets", repeat("<div title=\"a>b\"></div>", 800)},
  };
  for (const auto& [name, html] : rows) EXPECT_FALSE(limit_html_nesting(html).has_value()) << name;
}

TEST(LimitHtmlNesting, DropsStartTagsBeyondTheDepthLimit) {
  const std::string html = repeat("<div>", 300) + "x" + repeat("</div>", 300) + "<p>after</p>";
  const std::optional<std::string> limited = limit_html_nesting(html, {.max_depth = 256});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, repeat("<div>", 256) + "x" + repeat("</div>", 300) + "<p>after</p>");
}

TEST(LimitHtmlNesting, KeepsTheTreeShallowAndSmallForHostilePatterns) {
  // Each pattern makes gumbo nest (or re-open) one element per repetition; unguarded, a few
  // hundred kilobytes of them take seconds to parse.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"unclosed divs", repeat("<div>", 20000)},
      {"unclosed spans", repeat("<span>", 20000)},
      {"end tags the parser ignores", repeat("<span><div></span>", 10000)},
      {"end tag stopped by a table cell", repeat("<div><table><td></div>", 5000)},
      {"furthest block", repeat("<b><div></b>", 10000)},
      {"links around blocks", repeat("<a>x<div>", 10000)},
      {"nested lists", repeat("<ul><li>", 10000)},
      {"nested definitions", repeat("<dl><dd>", 10000)},
      {"cells outside tables", repeat("<td><span>x</td>", 10000)},
      {"re-opened formatting", repeat("<div><b id=#>x</div>", 3000)},
      {"re-opened formatting in paragraphs", repeat("<p><i title=#>x</p>", 3000)},
      {"re-opened formatting piling up", repeat("<i><b></i>", 20000)},
      {"style that is no raw text in SVG", "<svg><style>" + repeat("<div>", 20000)},
      {"script that is no raw text in MathML", "<math><script>" + repeat("<span>", 20000)},
      {"plaintext that is no end in SVG", "<svg><plaintext>" + repeat("<div>", 20000)},
      // In a fragment every tag inside SVG or MathML is another foreign element, a <p> included.
      {"paragraphs in SVG", repeat("<svg><p>", 20000)},
      {"paragraphs in MathML", repeat("<math><p>", 20000)},
      {"paragraphs in an SVG title", repeat("<svg><title><p>", 10000)},
      {"paragraphs in a MathML token", repeat("<math><mi><p>", 10000)},
      {"blocks in foreignObject", repeat("<svg><foreignObject><div>", 10000)},
      {"foreign end tags that close nothing", repeat("<svg><g></p></div>", 10000)},
      // Quotes start a value only after '='; a stray one must not hide the tags after it.
      {"stray quote in a tag", repeat("<div id=x\">", 20000)},
      {"quote in an attribute name", repeat("<div a\"b>", 20000)},
      {"end tags that close nothing", repeat("<div></span></b>", 20000)},
      {"comments ended early", repeat("<!--><div><!---><div>", 10000)},
      // End tags gumbo ignores unless their element is on top, and tags it does not know.
      {"noscript end tags", repeat("<noscript><div></noscript>", 10000)},
      {"isindex end tags", repeat("<isindex><div></isindex>", 10000)},
      {"search and dialog", repeat("<search><div></search><dialog><div></dialog>", 5000)},
      // Ruby bases and text containers close an open paragraph.
      {"paragraphs closed by ruby bases", repeat("<ruby><p><rb>", 10000)},
      {"paragraphs closed by ruby text containers", repeat("<rtc><ruby><span><p/>", 10000)},
      // Inside SVG a void element's name opens an element like any other.
      {"void names in SVG in templates", repeat("<template><colgroup><select><tr><svg><meta>", 10000)},
  };
  for (const auto& [name, html] : rows) {
    const std::optional<std::string> limited = limit_html_nesting(html);
    const TreeSize tree = parsed_tree(limited ? *limited : html);
    EXPECT_LE(tree.depth, 700u) << name;
    EXPECT_LE(tree.elements, 40 * 10000u) << name;
  }
}

// The tree gumbo builds behind the shared pass (every parse goes through HtmlFragment): nodes and
// attributes in proportion to the input, whatever re-opens formatting or piles up attributes.
TEST(HtmlFragment, TreeCostStaysInProportionToTheInput) {
  const NestingLimits limits;
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"formatting re-opened per paragraph", repeat("<b id=#><p>x", 40000)},
      {"attribute-heavy formatting re-opened",
       repeat("<i a b c d e f g h i j k l m n o p>", 16) + repeat("<p>x", 40000)},
      {"empty paragraphs from end tags", repeat("</p>", 100000)},
      {"line breaks", repeat("<br>", 100000)},
      {"list items", "<ol>" + repeat("<li>#", 100000)},
      {"comments", repeat("<!---->", 100000)},
  };
  for (const auto& [name, html] : rows) {
    const std::optional<std::string> limited =
        limit_html_nesting(html, {.tree_bytes_fixed = 1 << 20, .tree_bytes_per_byte = limits.tree_bytes_per_byte});
    const TreeSize tree = parsed_tree(limited ? *limited : html);
    // Gumbo's own cost per node and attribute, as the guard counts it.
    const size_t cost = tree.nodes * 192 + tree.attributes * 160;
    EXPECT_LE(cost, (1 << 20) + limits.tree_bytes_per_byte * html.size() + 100 * 1024) << name;
  }
}

TEST(LimitHtmlNesting, AttributesPastTheCeilingAreDropped) {
  std::string tag = "<img";
  for (int k = 0; k < 1000; ++k) tag += " a" + std::to_string(k) + "=\"v>" + std::to_string(k) + "\"";
  const std::string html = tag + " src=x />after<p title='a' '>x";
  const std::optional<std::string> limited = limit_html_nesting(html, {.max_attributes = 3});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, "<img a0=\"v>0\" a1=\"v>1\" a2=\"v>2\"  />after<p title='a' '>x");
}

// Paragraphs inside SVG or MathML nest one level per repetition in a fragment; at these sizes
// gumbo's tree was deep enough to overflow the stack as it was freed.
TEST(HtmlFragment, ForeignParagraphsAtFullSizeStayShallow) {
  const std::string svg = repeat("<svg><p>", 200000);
  const std::string math = repeat("<math><p>", 200000);
  EXPECT_LT(sanitize_html(svg, {}, false).size(), 4096u);
  EXPECT_LT(sanitize_html(math, {}, true).size(), 4096u);
  EXPECT_FALSE(refers_to_remote_pictures(svg + "<img src=cid:x>"));
  const std::optional<ParsedMessage> message =
      parse_message("Subject: s\nContent-Type: text/html; charset=utf-8\n\n" + svg + "\n");
  ASSERT_TRUE(message.has_value());
  EXPECT_LT(render_body(*message, RenderMode::Display).html.size(), 4096u);
  EXPECT_LT(html_to_text(math).size(), 4096u);
}

// Shapes where gumbo nests deeper than an earlier model of it counted (annotation-xml read as
// HTML, SVG inside it, HTML elements named like MathML and SVG ones, select, template, the
// adoption agency's later rounds, table parts under foster-parented elements), each at the
// size that overflowed the stack (the last four at half a megabyte, where gumbo nested tens of
// thousands deep): the message opens and its stored text is made, and the tree the parser builds
// stays near the depth ceiling.
TEST(HtmlFragment, ShapesGumboNestsDeeperThanItSeemsStayShallowAtFullSize) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"paragraphs in annotation-xml", repeat("<math><annotation-xml encoding=text/html><p>x</math>", 100000)},
      {"bold in annotation-xml, other spelling",
       repeat("<math><annotation-xml encoding=Application/XHTML+XML><b>x</math>", 90000)},
      {"svg in annotation-xml",
       repeat("<svg><foreignObject><b id=#><math><annotation-xml encoding=text/html><p>x</svg>", 70000)},
      {"HTML foreignObject", repeat("<ul></foreignObject><foreignObject><td>", 160000)},
      {"HTML mtext", repeat("<malignmark><code></mtext><mtext><h1>", 160000)},
      {"HTML mi and ms", repeat("</mi><mi><ul></td><ms><img>", 200000)},
      {"select and style", repeat("<center></table><select><style><select><frameset>", 120000)},
      {"cells in templates", repeat("<td><template>x", 400000)},
      {"bold closed past a ruby text and SVG", repeat("</b><b><rt><div></dl><svg>", 100000)},
      {"columns after foster-parented spans", repeat("<table><span></mrow><col></br>", 100000)},
      {"SVG elements named like table parts", repeat("<svg><tfoot><title><table>", 20000)},
      {"MathML element named tr", repeat("<mn><math><tr><mn><table>", 20000)},
      {"tables closed from a cell", repeat("</table><br></mrow><table><strike><th>", 12000)},
      {"a select in a table past the limit", repeat("</semantics><annotation-xml><keygen><th><table><col>", 300) +
                                                 repeat("</i><th><option><select><section><ul>", 12000)},
  };
  for (const auto& [name, html] : rows) {
    {
      const HtmlFragment fragment(html);
      ASSERT_NE(fragment.root(), nullptr) << name;
      const size_t deepest = test::tree_size(fragment.root()).depth;
      EXPECT_LE(deepest, content_limits::kMaxHtmlDepth + content_limits::kMaxReopenedFormatting + 4) << name;
    }
    const std::optional<ParsedMessage> message =
        parse_message("Subject: s\nContent-Type: text/html; charset=utf-8\n\n<p>first words</p>" + html + "\n");
    ASSERT_TRUE(message.has_value()) << name;
    EXPECT_NE(render_body(*message, RenderMode::Display).html.find("first words"), std::string::npos) << name;
    EXPECT_TRUE(join_text_parts(*message).starts_with("first words")) << name;
  }
}

// gumbo is built with its assertions: on these it aborts the program. What follows them is kept.
TEST(HtmlFragment, MarkupTheParserAbortsOnNeverReachesIt) {
  const std::vector<std::string> rows = {
      "<table><svg><select><desc><select><table>",
      "<table><td><svg><select><desc><select><table>",
      "<table><svg><desc><![CDATA[x]]>",
      "<table><math><mi><![CDATA[x]]>",
      "<table><tr><svg><desc><![CDATA[x]]>",
      "<template><tbody><svg><desc><table><![CDATA[x]]>y</template>",
      "<table><svg><desc><menuitem><![CDATA[x]]>",
      "<template><td><select><table><svg><select><desc><select><table></template>",
  };
  for (const std::string& html : rows) {
    const HtmlFragment fragment(html + "last words");
    ASSERT_NE(fragment.root(), nullptr) << html;
    const std::optional<ParsedMessage> message = parse_message(
        "Subject: s\nContent-Type: text/html; charset=utf-8\n\n<p>first words</p>" + html + "last words\n");
    ASSERT_TRUE(message.has_value()) << html;
    EXPECT_NE(render_body(*message, RenderMode::Display).html.find("last words"), std::string::npos) << html;
    EXPECT_NE(join_text_parts(*message).find("last words"), std::string::npos) << html;
  }
}

TEST(SanitizeHtml, HostileNestingStillComesOutCleaned) {
  const std::string out = sanitize_html(repeat("<div><b id=#>x</div>", 2000) + "<script>alert(1)</script>", {}, false);
  EXPECT_EQ(out.find("<script"), std::string::npos);
  EXPECT_LT(out.size(), 2000u * 16 * 8);
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// A cut past a limit is said in the log, once per piece of markup; what a fragment has no use for
// (its html and body tags) is dropped without a word.
TEST(LimitHtmlNesting, SaysInTheLogWhatItCuts) {
  const std::string many_attributes = "<img" + repeat(" a#=v", 100) + ">";
  const std::vector<std::tuple<const char*, std::string, const char*>> rows = {
      {"deep divs", repeat("<div>", 300), "44 start tags past 256 levels"},
      {"formatting piling up", repeat("<div><b id=#>", 100), "16 formatting elements"},
      {"attributes", many_attributes, "attributes past 64"},
      {"a document's own tags", "<html><head></head><body><p>x</p></body></html>", ""},
      {"ordinary markup", "<div><b>x</b></div>", ""},
  };
  for (const auto& [name, html, logged] : rows) {
    testing::internal::CaptureStderr();
    limit_html_nesting(html, {.max_depth = 256});
    const std::string log = testing::internal::GetCapturedStderr();
    if (*logged) {
      EXPECT_NE(log.find(logged), std::string::npos) << name << ": " << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << name;
    } else {
      EXPECT_EQ(log, "") << name;
    }
  }
}

}  // namespace
}  // namespace qs
