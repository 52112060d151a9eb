// Display-rendering costs: sanitising a 200 KB newsletter with 40 pictures (both modes), the plain
// text path with links, and hostile markup that makes an HTML tree builder work hard (the nesting
// guard keeps those linear).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/mime.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"
#include "hostile_table.hpp"
#include "store/store_message.hpp"

namespace {

// Table layout, inline styles, tracking links and one remote picture per block, as mailing tools
// write them.
std::string newsletter(size_t target, int pictures) {
  std::string h =
      "<!DOCTYPE html><html><head><meta charset=utf-8><style>body{margin:0} .btn{color:#fff;background:#06c} "
      "@media (max-width:600px){.col{width:100%!important}}</style></head><body style=\"margin:0;padding:0\"><center>";
  for (int k = 0; h.size() < target; ++k) {
    const std::string n = std::to_string(k);
    h += "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\" "
         "style=\"max-width:600px;font-family:Arial,sans-serif\"><tbody><tr><td class=\"col\" valign=\"top\" "
         "style=\"padding:12px 24px;color:#333333;font-size:15px;line-height:22px\">";
    if (k < pictures) {
      h += "<a href=\"https://click.example.com/ls/click?upn=abc" + n +
           "&amp;x=1\" target=\"_blank\"><img "
           "src=\"https://cdn.example.com/img/photo" +
           n + ".jpg\" width=\"552\" height=\"300\" alt=\"Photo " + n +
           "\" style=\"display:block;border:0;width:100%;height:auto\"></a>";
    }
    h +=
        "<h2 style=\"margin:12px 0;font-size:20px\">Headline number " + n +
        " &amp; more</h2><p style=\"margin:0 0 "
        "12px\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
        "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
        "commodo consequat.&nbsp;<a href=\"https://www.example.com/article/" +
        n +
        "?utm_source=news&amp;utm_medium="
        "email\" style=\"color:#0066cc;text-decoration:underline\">Read more</a></p><!--[if mso]><v:roundrect>"
        "<![endif]--><table cellpadding=0 cellspacing=0><tr><td class=btn bgcolor=\"#0066cc\" style=\"border-radius:"
        "4px\"><a href=\"https://www.example.com/buy/" +
        n +
        "\" style=\"display:inline-block;padding:10px 18px;color:"
        "#ffffff\"><b>Buy now</b></a></td></tr></table></td></tr></tbody></table>\n";
  }
  return h + "</center></body></html>";
}

std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  for (size_t k = 0; out.size() < bytes; ++k) {
    std::string piece(unit);
    for (size_t at = piece.find('#'); at != std::string::npos; at = piece.find('#'))
      piece.replace(at, 1, std::to_string(k));
    out += piece;
  }
  return out;
}

void BM_SanitizeNewsletter(benchmark::State& state) {
  const std::string html = newsletter(200 * 1024, 40);
  const bool compose = state.range(0) != 0;
  for (auto _ : state) {
    std::string out = qs::sanitize_html(html, {}, compose);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeNewsletter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RenderPlainText(benchmark::State& state) {
  const std::string text =
      repeat("Line # of the message, see https://www.example.com/page/#?a=1&b=2 (or not).\n", 200 * 1024);
  // A message of one text part, as the window opens it.
  qs::ParsedMessage message;
  message.parts.push_back(qs::MimePart{});
  message.parts[0].kind = qs::BodyKind::Text;
  message.parts[0].text = text;
  message.text_body = {0};
  message.html_body = {0};
  for (auto _ : state) {
    std::string out = qs::render_body(message, qs::RenderMode::Display).html;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RenderPlainText)->Unit(benchmark::kMillisecond);

// One megabyte of each pattern; unguarded, these take seconds to minutes.
void BM_SanitizeHostileNesting(benchmark::State& state) {
  static const char* const kPatterns[] = {"<div>", "<span><div></span>", "<td><span>x</td>", "<i><b></i>",
                                          "<div><b id=#>x</div>"};
  const std::string html = repeat(kPatterns[state.range(0)], 1024 * 1024);
  state.SetLabel(kPatterns[state.range(0)]);
  for (auto _ : state) {
    std::string out = qs::sanitize_html(html, {}, false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SanitizeHostileNesting)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Attachments with a Content-ID each, all shown by an HTML part that names them by cid:.
std::string cid_attachments(size_t bytes) {
  std::string html, parts;
  for (size_t k = 0; html.size() + parts.size() < bytes; ++k) {
    const std::string id = "p" + std::to_string(k) + "@e.example";
    html += "<img src=\"cid:" + id + "\">";
    parts += "--b\r\nContent-Type: application/pdf\r\nContent-ID: <" + id + ">\r\n\r\nx\r\n";
  }
  return "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n" +
         parts + "--b--\r\n";
}

// A picture of 10 KB, shown by every one of the HTML's references.
std::string repeated_picture(size_t bytes) {
  std::string html;
  while (html.size() < bytes) html += "<img src=\"cid:p\">";
  return "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" + html +
         "\r\n--b\r\nContent-Type: image/png\r\nContent-ID: <p>\r\n\r\n" + std::string(10 * 1024, 'x') +
         "\r\n--b--\r\n";
}

size_t render_size(const std::string& raw) {
  const std::optional<qs::ParsedMessage> m = qs::parse_message(raw);
  return qs::render_body(*m, qs::RenderMode::Display).html.size();
}

size_t sanitized(const std::string& html) { return qs::sanitize_html(html, {}, false).size(); }
size_t remote_checked(const std::string& html) { return qs::refers_to_remote_pictures(html) ? 1 : 0; }
size_t stored_text(const std::string& html) { return qs::html_to_text(html, qs::kSearchBodyBytes).size(); }
size_t rendered_mail(const std::string& html) {
  const std::optional<qs::ParsedMessage> message =
      qs::parse_message("Subject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html);
  return message ? qs::render_body(*message, qs::RenderMode::Display).html.size() : 0;
}

std::string one_tag_with_attributes(size_t n) {
  std::string html = "<b";
  for (size_t k = 0; html.size() < n; ++k) html += " a" + std::to_string(k);
  return html + ">x";
}

std::string deep_quote(size_t n) {
  std::string html;
  for (int k = 0; k < 250; ++k) html += "<blockquote>";
  return html + "<pre>a" + std::string(n, '\n') + "x</pre>";
}

// Markup a stranger can send; each should cost time in proportion to its size.
std::vector<qs::bench::HostileCase> hostile_cases() {
  return {
      {"<svg><p> repeated (sanitize)", 128 * 1024, [](size_t n) { return repeat("<svg><p>", n); }, sanitized},
      {"<svg><p> repeated (render_body)", 128 * 1024, [](size_t n) { return repeat("<svg><p>", n); }, rendered_mail},
      {"<math><p> repeated (remote check)", 128 * 1024, [](size_t n) { return repeat("<math><p>", n); },
       remote_checked},
      {"css: ( then '' (sanitize)", 32 * 1024,
       [](size_t n) { return "<style>" + repeat("(", n / 2) + repeat("''", n / 2) + "</style>"; }, sanitized},
      {"css: ( then '' (remote check)", 32 * 1024,
       [](size_t n) { return "<style>" + repeat("(", n / 2) + repeat("''", n / 2) + "</style>"; }, remote_checked},
      {"one tag, n attributes (sanitize)", 64 * 1024, one_tag_with_attributes, sanitized},
      {"one tag, n attributes (remote check)", 64 * 1024, one_tag_with_attributes, remote_checked},
      {"one tag, n attributes (stored text)", 64 * 1024, one_tag_with_attributes, stored_text},
      {"<b id=N><p>x (sanitize)", 256 * 1024, [](size_t n) { return repeat("<b id=#><p>x", n); }, sanitized},
      {"<b id=N><p>x (stored text)", 256 * 1024, [](size_t n) { return repeat("<b id=#><p>x", n); }, stored_text},
      {"<b id=x\"> then <b id=N><p>x (stored text)", 16 * 1024,
       [](size_t n) { return "<b id=x\">" + repeat("<b id=#><p>x", n); }, stored_text},
      {"<br> repeated (stored text)", 2 * 1024 * 1024, [](size_t n) { return repeat("<br>", n); }, stored_text},
      {"table cells (stored text)", 2 * 1024 * 1024, [](size_t n) { return "<table><tr>" + repeat("<td>x", n); },
       stored_text},
      {"<ol> items (stored text)", 2 * 1024 * 1024, [](size_t n) { return "<ol>" + repeat("<li>x", n); }, stored_text},
      {"& without ; past 256 levels (stored text)", 512 * 1024,
       [](size_t n) { return repeat("<div>", 300) + repeat("&a ", n); }, stored_text},
      {"250 blockquotes around line feeds (stored text)", 512 * 1024, deep_quote, stored_text},
      {"attachments shown by cid: (render)", 32 * 1024, [](size_t n) { return cid_attachments(n); }, render_size},
      {"one inline picture, many references (render)", 16 * 1024, [](size_t n) { return repeated_picture(n); },
       render_size},
  };
}

// What opening a message costs: parsing, its stored text, and both renderings.
size_t opened(const std::string& raw) {
  const std::optional<qs::ParsedMessage> m = qs::parse_message(raw);
  if (!m) return 0;
  return qs::join_text_parts(*m, qs::kSearchBodyBytes).size() +
         qs::render_body(*m, qs::RenderMode::Display).html.size() +
         qs::render_body(*m, qs::RenderMode::Compose).html.size();
}

// `pictures` pictures of `picture_bytes` each, the HTML naming them in turn until it is `bytes` long.
std::string named_pictures(size_t bytes, size_t pictures, size_t picture_bytes) {
  std::string html, parts;
  for (size_t k = 0; html.size() < bytes; ++k) html += "<img src=\"cid:p" + std::to_string(k % pictures) + "\">";
  for (size_t k = 0; k < pictures; ++k) {
    parts += "--b\r\nContent-Type: image/png\r\nContent-ID: <p" + std::to_string(k) + ">\r\n\r\n" +
             std::string(picture_bytes, 'x') + "\r\n";
  }
  return "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n" +
         parts + "--b--\r\n";
}

// Inline pictures named many times, opened as the reader and a reply open them.
std::vector<qs::bench::HostileCase> inline_picture_cases() {
  return {
      {"one picture, many references (open)", 32 * 1024, [](size_t n) { return named_pictures(n, 1, 10 * 1024); },
       opened},
      {"one 256 KB picture, many references (open)", 32 * 1024,
       [](size_t n) { return named_pictures(n, 1, 256 * 1024); }, opened},
      {"20 pictures, many references each (open)", 32 * 1024, [](size_t n) { return named_pictures(n, 20, 10 * 1024); },
       opened},
  };
}

std::vector<qs::bench::HostileCase> nesting_shape_cases() {
  std::vector<qs::bench::HostileCase> cases;
  for (const auto& [name, unit] : qs::bench::nesting_shapes()) {
    const std::string shape = unit;
    auto make = [shape](size_t n) { return repeat(shape, n); };
    cases.push_back({std::string(name) + " (render_body)", 512 * 1024, make, rendered_mail});
    cases.push_back({std::string(name) + " (stored text)", 512 * 1024, make, stored_text});
  }
  return cases;
}

// Markup the nesting guard reads otherwise than gumbo: repeated, gumbo's tree grows without bound
// (each a prefix once, then a unit). A reader's deadline ends each.
std::vector<qs::bench::HostileCase> guard_miss_cases() {
  const struct {
    const char* name;
    const char* prefix;
    const char* unit;
  } shapes[] = {
      {"</svg > closes no SVG", "", "<svg></svg >"},
      {"</> joins the next end tag", "", "<math></></math>"},
      {"a cut glues a new tag", "", "<<body>div>"},
      {"an unclosed quote in raw text in a template", "<template><style><a b='</style></template>", "<div>"},
      {"a script escape, then plaintext", "<script><!--<script></script><plaintext></script>", "<div>"},
      {"main closed by an unknown end tag", "", "<y><main></y><svg></main></y>"},
  };
  std::vector<qs::bench::HostileCase> cases;
  for (const auto& shape : shapes) {
    const std::string prefix = shape.prefix, unit = shape.unit;
    auto make = [prefix, unit](size_t n) { return prefix + repeat(unit, n); };
    cases.push_back({std::string(shape.name) + " (render_body)", 640 * 1024, make, rendered_mail});
    cases.push_back({std::string(shape.name) + " (stored text)", 640 * 1024, make, stored_text});
  }
  return cases;
}

std::vector<qs::bench::HostileCase> all_hostile_cases() {
  std::vector<qs::bench::HostileCase> cases = hostile_cases();
  for (auto& c : guard_miss_cases()) cases.push_back(std::move(c));
  for (auto& c : nesting_shape_cases()) cases.push_back(std::move(c));
  for (auto& c : inline_picture_cases()) cases.push_back(std::move(c));
  return cases;
}

}  // namespace

int main(int argc, char** argv) { return qs::bench::hostile_main(argc, argv, all_hostile_cases); }
