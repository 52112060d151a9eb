// Parsing cost of the messages the store meets most: a 1 MB message with a PDF attachment, a 200 KB
// HTML newsletter (also converted to text, as storing does for its search text), and the header-only
// Message-ID read of import and sync.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "content/address_list.hpp"
#include "content/mime.hpp"
#include "content/render.hpp"
#include "content/reply.hpp"
#include "hostile_table.hpp"
#include "util/text.hpp"

namespace {

std::string wrap76(const std::string& b64) {
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::string big_message() {
  std::string pdf(900 * 1024, '\0');
  for (size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 131 + 7);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the report, with some words in it.\r\n";
  return "From: \"Report Bot\" <bot@example.org>\r\nTo: a@example.org, b@example.org\r\n"
         "Subject: =?utf-8?q?Monthly_r=C3=A9port?=\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
         "Message-ID: <big@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         text +
         "\r\n--m\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
         wrap76(qs::base64_encode(pdf)) + "--m--\r\n";
}

std::string newsletter_html() {
  std::string html = "<html><head><style>td{font-family:Arial}</style></head><body><table width=\"600\">";
  for (int i = 0; html.size() < 200 * 1024; ++i) {
    html += "<tr><td><table><tr><td><img src=\"https://img.example.com/p" + std::to_string(i % 40) +
            ".png\" alt=\"\"></td><td><h2>Offer " + std::to_string(i) +
            "</h2><p>Save&nbsp;20% on <a href=\"https://shop.example.com/i/" + std::to_string(i) +
            "\">this item</a> &amp; more. Only <b>today</b>!</p></td></tr></table></td></tr>";
  }
  return html + "</table></body></html>";
}

std::string newsletter_message() {
  return "From: News <news@example.com>\r\nSubject: Offers\r\nMessage-ID: <n@example.com>\r\n"
         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         newsletter_html() + "\r\n";
}

void BM_ParseLargeMessage(benchmark::State& state) {
  const std::string raw = big_message();
  for (auto _ : state) {
    auto m = qs::parse_message(raw);
    benchmark::DoNotOptimize(m->parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_ParseNewsletter(benchmark::State& state) {
  const std::string raw = newsletter_message();
  for (auto _ : state) {
    auto m = qs::parse_message(raw);
    benchmark::DoNotOptimize(m->parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

// Gumbo's tokenizer dominates this one (about 30 MB/s even on plain text).
void BM_ParseNewsletterWithText(benchmark::State& state) {
  const std::string raw = newsletter_message();
  for (auto _ : state) {
    auto m = qs::parse_message(raw);
    std::string text = qs::html_to_text(m->parts[m->html_body[0]].text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = newsletter_html();
  for (auto _ : state) {
    std::string text = qs::html_to_text(html);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_ReadMessageId(benchmark::State& state) {
  const std::string raw = big_message();
  for (auto _ : state) {
    auto id = qs::read_message_id(raw);
    benchmark::DoNotOptimize(id);
  }
}

BENCHMARK(BM_ParseLargeMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNewsletter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseNewsletterWithText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMessageId)->Unit(benchmark::kMicrosecond);

std::string repeat_to(std::string_view unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

std::string with_header(std::string_view name, const std::string& value) {
  return std::string(name) + ": " + value + "\r\nFrom: a@example.org\r\nSubject: x\r\n\r\nbody\r\n";
}

size_t parse_size(const std::string& raw) { return qs::parse_message(raw)->parts.size(); }

// Mail a stranger can send; each should cost time in proportion to its size.
std::vector<qs::bench::HostileCase> hostile_cases() {
  return {
      {"nested address groups", 20 * 1024,
       [](size_t n) {
         const size_t groups = n / 4;
         return with_header("To", repeat_to("g: ", groups * 3) + "u@e.example" + std::string(groups, ';'));
       },
       parse_size},
      {"nested address groups (Message-ID read)", 20 * 1024,
       [](size_t n) {
         const size_t groups = n / 4;
         return with_header("To", repeat_to("g: ", groups * 3) + "u@e.example" + std::string(groups, ';'));
       },
       [](const std::string& raw) { return qs::read_message_id(raw).value_or("").size(); }},
      {"encoded words in a folded Subject", 40 * 1024,
       [](size_t n) { return with_header("Subject", repeat_to("x=?a?b?\r\n ", n)); }, parse_size},
      {"encoded words in To and a file name", 40 * 1024,
       [](size_t n) {
         return "To: " + repeat_to("x=?a?b?", n / 2) + "\r\nContent-Type: text/plain; name=\"" +
                repeat_to("x=?a?q?", n / 2) + "\"\r\nSubject: x\r\n\r\nbody\r\n";
       },
       parse_size},
      {"NUL repair: fields, then a NUL in the body", 256 * 1024,
       [](size_t n) { return repeat_to("X-F: v\r\n", n / 4) + "\r\n" + std::string(n - n / 4, 'b') + '\0'; },
       parse_size},
      {"CR CR LF lines", 256 * 1024,
       [](size_t n) {
         return "Subject: s\r\r\nFrom: a@example.org\r\r\nContent-Type: text/plain\r\r\n\r\r\n" +
                repeat_to("a line of text\r\r\n", n);
       },
       parse_size},
      {"header fields of 8 bytes", 1024 * 1024, [](size_t n) { return repeat_to("X-F: v\r\n", n) + "\r\nbody\r\n"; },
       parse_size},
      {"tiny parts", 1024 * 1024,
       [](size_t n) {
         return "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + repeat_to("--b\r\n\r\nx\r\n", n) + "--b--\r\n";
       },
       parse_size},
      {"message/rfc822 parts", 1024 * 1024,
       [](size_t n) {
         return "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
                repeat_to("--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: s\r\n\r\nx\r\n", n) + "--b--\r\n";
       },
       parse_size},
      {"nested multiparts sharing one boundary", 1024 * 1024,
       [](size_t n) {
         return "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
                repeat_to("--b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", n) + "--b--\r\n";
       },
       parse_size},
      {"attached messages nested in one another", 1024 * 1024,
       [](size_t n) { return repeat_to("Content-Type: message/rfc822\r\n\r\n", n) + "Subject: x\r\n\r\nx\r\n"; },
       [](const std::string& raw) {
         const qs::ParsedMessage m = *qs::parse_message(raw);
         return m.attachments.empty() ? size_t{0} : m.attachment(0).content.size();
       }},
      // GMime's address parser reads each of these entries to the end of the field.
      {"To of ',a(,:' (unclosed comments)", 5 * 10'000,
       [](size_t n) { return with_header("To", repeat_to(",a(,:", n)); }, parse_size},
      {"To of '\":,:\" ' (commas in quotes)", 6 * 10'000,
       [](size_t n) { return with_header("To", repeat_to("\":,:\" ", n)); }, parse_size},
      {"To of 'a, ' (names read on across commas)", 3 * 10'000,
       [](size_t n) { return with_header("To", repeat_to("a, ", n)); }, parse_size},
      // GMime refuses the field; the program reads it itself. The output is the addresses kept.
      {"To of '\"a\\\", ' (a quote never closed)", 6 * 10'000,
       [](size_t n) { return with_header("To", repeat_to("\"a\\\", ", n)); },
       [](const std::string& raw) { return qs::parse_message(raw)->to.size(); }},
      {"a To field of commas", 1024 * 1024, [](size_t n) { return with_header("To", std::string(n, ',')); },
       [](const std::string& raw) { return qs::parse_message(raw)->to.size(); }},
      {"parse_address_list of commas", 1024 * 1024, [](size_t n) { return std::string(n, ','); },
       [](const std::string& text) { return qs::parse_address_list(text).size(); }},
      {"reply all to distinct addresses", 256 * 1024,
       [](size_t n) {
         std::string to;
         for (size_t k = 0; to.size() < n; ++k) to += "u" + std::to_string(k) + "@e.example, ";
         return with_header("To", to);
       },
       [](const std::string& raw) {
         const qs::ParsedMessage m = *qs::parse_message(raw);
         return qs::reply_recipients(m, "inbox", "me@e.example", true).to.size();
       }},
  };
}

// Parsing and the stored text: what storing a message reads of its body.
size_t parsed_text(const std::string& raw) { return qs::join_text_parts(*qs::parse_message(raw)).size(); }

// Body text that looks like header fields: quoted replies and signatures, read as text.
std::vector<qs::bench::HostileCase> field_like_body_cases() {
  return {
      {"quoted headers of many colons in the body", 256 * 1024,
       [](size_t n) {
         return "Subject: s\r\n\r\n" +
                repeat_to(
                    "-----Original Message-----\r\nTo: Bo [mailto:bo@x.example], Cy [mailto:cy@x.example], "
                    "Di [mailto:di@x.example], Ed [mailto:ed@x.example], Flo [mailto:flo@x.example]\r\n\r\n",
                    n);
       },
       parsed_text},
      {"nested groups after an unclosed comment (To)", 256 * 1024,
       [](size_t n) { return with_header("To", "(," + repeat_to("g: ", n) + "u@e.example" + std::string(n / 3, ';')); },
       parse_size},
      {"nested groups after a signature line", 256 * 1024,
       [](size_t n) {
         return "Subject: s\r\n\r\n-- \r\nTo: " + repeat_to("g: ", n) + "u@e.example" + std::string(n / 3, ';') +
                "\r\n";
       },
       parsed_text},
  };
}

// HTML mail that gumbo nests deeper than a simpler model of its tree builder counts, read as
// storing reads it: parsed, then its text made.
std::vector<qs::bench::HostileCase> nesting_shape_cases() {
  std::vector<qs::bench::HostileCase> cases;
  for (const auto& [name, shape] : qs::bench::nesting_shapes()) {
    const std::string unit = shape;
    cases.push_back({std::string(name) + " (stored text)", 512 * 1024,
                     [unit](size_t n) {
                       return "Subject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + repeat_to(unit, n);
                     },
                     parsed_text});
  }
  return cases;
}

std::vector<qs::bench::HostileCase> all_hostile_cases() {
  std::vector<qs::bench::HostileCase> cases = hostile_cases();
  for (auto& c : nesting_shape_cases()) cases.push_back(std::move(c));
  for (auto& c : field_like_body_cases()) cases.push_back(std::move(c));
  return cases;
}

}  // namespace

int main(int argc, char** argv) { return qs::bench::hostile_main(argc, argv, all_hostile_cases); }
