// The markup guard against gumbo itself: random markup, repeated so that nesting builds up, goes
// through the guard with low limits and then through gumbo, whose tree must never be deeper than
// the guard allows. The guard may count deeper than gumbo builds, never shallower.
//
// QS_NESTING_SEQUENCES and QS_NESTING_FIRST_SEED run more (or other) sequences by hand.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/gumbo_tree.hpp"
#include "content/repeated_groups.hpp"
#include "content/sanitize_nesting.hpp"

namespace qs {
namespace {

// Tags whose handling differs between HTML, tables, select, template, SVG and MathML, with their
// end tags, the integration points in every spelling gumbo accepts or refuses, comments and text.
const std::vector<std::string_view>& vocabulary() {
  static const std::vector<std::string_view> v = {
      "<a>",
      "<b>",
      "<i id=1>",
      "<em>",
      "<strong>",
      "<code>",
      "<nobr>",
      "<s>",
      "<u>",
      "<big>",
      "<small>",
      "<tt>",
      "<strike>",
      "<font>",
      "<font color=red>",
      "<font face=x>",
      "<font size=2>",
      "<span>",
      "<div>",
      "<p>",
      "<ul>",
      "<ol>",
      "<li>",
      "<dl>",
      "<dd>",
      "<dt>",
      "<h1>",
      "<h2>",
      "<blockquote>",
      "<center>",
      "<pre>",
      "<address>",
      "<section>",
      "<button>",
      "<form>",
      "<object>",
      "<applet>",
      "<marquee>",
      "<ruby>",
      "<rt>",
      "<rp>",
      "<rb>",
      "<rtc>",
      "<menuitem>",
      "<table>",
      "<caption>",
      "<colgroup>",
      "<col>",
      "<tbody>",
      "<thead>",
      "<tfoot>",
      "<tr>",
      "<td>",
      "<th>",
      "<select>",
      "<option>",
      "<optgroup>",
      "<input>",
      "<keygen>",
      "<textarea>",
      "<template>",
      "<frameset>",
      "<frame>",
      "<img>",
      "<br>",
      "<hr>",
      "<image>",
      "<style>",
      "<script>",
      "<title>",
      "<xmp>",
      "<iframe>",
      "<noscript>",
      "<isindex>",
      "<search>",
      "<dialog>",
      "<plaintext>",
      "<svg>",
      "<svg/>",
      "<math>",
      "<math/>",
      "<foreignObject>",
      "<desc>",
      "<g>",
      "<annotation-xml>",
      "<annotation-xml encoding=text/html>",
      "<annotation-xml encoding=TEXT/Html>",
      "<annotation-xml encoding='application/xhtml+xml'>",
      "<annotation-xml encoding=Application/XHTML+XML>",
      "<annotation-xml encoding=text&#47;html>",
      "<annotation-xml encoding=text/plain>",
      "<annotation-xml encoding=\"text/html \">",
      "<annotation-xml Encoding=text/html encoding=x>",
      "<mi>",
      "<mo>",
      "<mn>",
      "<ms>",
      "<mtext>",
      "<malignmark>",
      "<mglyph>",
      "<mrow>",
      "<semantics>",
      "<x-y>",
      "</a>",
      "</b>",
      "</i>",
      "</em>",
      "</code>",
      "</nobr>",
      "</font>",
      "</span>",
      "</div>",
      "</p>",
      "</ul>",
      "</li>",
      "</dl>",
      "</dd>",
      "</h1>",
      "</blockquote>",
      "</center>",
      "</pre>",
      "</button>",
      "</form>",
      "</object>",
      "</marquee>",
      "</table>",
      "</caption>",
      "</colgroup>",
      "</tbody>",
      "</tr>",
      "</td>",
      "</th>",
      "</select>",
      "</option>",
      "</optgroup>",
      "</template>",
      "</frameset>",
      "</svg>",
      "</math>",
      "</foreignObject>",
      "</desc>",
      "</title>",
      "</g>",
      "</annotation-xml>",
      "</mi>",
      "</mo>",
      "</mn>",
      "</ms>",
      "</mtext>",
      "</malignmark>",
      "</mglyph>",
      "</mrow>",
      "</semantics>",
      "</body>",
      "</html>",
      "</br>",
      "</noscript>",
      "</isindex>",
      "</search>",
      "</dialog>",
      "</iframe>",
      "<![CDATA[x]]>",
      "<!--c-->",
      "x",
      " ",
      "<x-y/>",
  };
  return v;
}

std::string random_markup(uint64_t seed) {
  std::mt19937_64 rng(seed);
  return test::repeated_groups(rng, vocabulary(), 8);
}

TEST(NestingGuardAgainstGumbo, GumboNeverNestsDeeperThanTheGuardCounts) {
  const NestingLimits limits{.max_depth = 16, .max_formatting = 3};
  // Formatting elements re-opened before a tag or text may stand on top of the full stack, and
  // a void element or two below them.
  const size_t ceiling = limits.max_depth + limits.max_formatting + 4;
  const uint64_t first = test::from_environment("QS_NESTING_FIRST_SEED", 1);
  const uint64_t count = test::from_environment("QS_NESTING_SEQUENCES", 2000);
  size_t failures = 0;
  testing::internal::CaptureStderr();  // a log line for each cut
  for (uint64_t seed = first; seed < first + count; ++seed) {
    const std::string html = random_markup(seed);
    const std::optional<std::string> limited = limit_html_nesting(html, limits);
    const size_t depth = test::parsed_tree(limited ? *limited : html).depth;
    if (depth > ceiling) {
      // Every failing seed is named (long runs by hand count them); the first few show their input.
      ADD_FAILURE() << "seed " << seed << ": gumbo nested " << depth << " deep past the guard's " << ceiling
                    << (++failures > 5 ? "" : "; input:\n" + html.substr(0, 600) + (html.size() > 600 ? "..." : ""));
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace qs
