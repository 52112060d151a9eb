// The guard in front of the parser: real mail passes untouched; hostile nesting is cut down so
// the tree the parser builds stays shallow and small.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <memory>
#include <string>
#include <vector>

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

struct TreeSize {
  size_t depth = 0;
  size_t elements = 0;
};

// The shape of the tree gumbo builds for this markup.
TreeSize parsed_tree(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  auto destroy = [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(gumbo_parse_with_options(&options, html.data(), html.size()),
                                                         destroy);
  TreeSize size;
  std::vector<std::pair<const GumboNode*, size_t>> pending = {{output->root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    ++size.elements;
    size.depth = std::max(size.depth, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned k = 0; k < children.length; ++k)
      pending.emplace_back(static_cast<GumboNode*>(children.data[k]), depth + 1);
  }
  return size;
}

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
  };
  for (const auto& [name, html] : rows) {
    const std::optional<std::string> limited = limit_html_nesting(html);
    const TreeSize tree = parsed_tree(limited ? *limited : html);
    EXPECT_LE(tree.depth, 700u) << name;
    EXPECT_LE(tree.elements, 40 * 10000u) << name;
  }
}

TEST(SanitizeHtml, HostileNestingStillComesOutCleaned) {
  const std::string out = sanitize_html(repeat("<div><b id=#>x</div>", 2000) + "<script>alert(1)</script>", {}, false);
  EXPECT_EQ(out.find("<script"), std::string::npos);
  EXPECT_LT(out.size(), 2000u * 16 * 8);
}

}  // namespace
}  // namespace qs
