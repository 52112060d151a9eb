// libFuzzer harness for the program's reading of a reader's answers, which a subverted reader
// writes. The first byte picks the answer: 0: a parse, 1: an inline-picture budget. Beyond "no
// crash", what it reads must have an honest answer's shape: no list names a part twice, counts
// within the reader's ceilings, a budget only spent. Any violation aborts, so the fuzzer reports
// it like a crash.
//   ./reader_answer_fuzz -max_len=65536 -timeout=5 corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "content/limits.hpp"
#include "content/reader/wire.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void each_part_once(const std::vector<std::size_t>& list, std::size_t parts) {
  std::vector<bool> seen(parts, false);
  for (std::size_t i : list) {
    require(i < parts && !seen[i], "a list names a part twice or past the parts");
    seen[i] = true;
  }
}

void check_parse(std::string_view payload) {
  qs::WireIn in(payload);
  qs::ParsedMessage m;
  if (!qs::get_parsed_message(in, m) || !in.finished()) return;
  using namespace qs::content_limits;
  require(m.parts.size() <= kMaxMimeParts, "more parts than a reader keeps");
  require(m.headers.size() <= kMaxHeaderFields, "more top-level fields than a reader keeps");
  std::size_t fields = 0;
  for (const qs::MimePart& p : m.parts) fields += p.headers.size();
  require(fields <= kMaxHeaderFields, "more part fields than a reader keeps");
  require(
      m.from.size() + m.to.size() + m.cc.size() + m.bcc.size() + m.reply_to.size() + m.sender.size() <= kMaxAddresses,
      "more addresses than a reader keeps");
  require(m.in_reply_to.size() <= kMaxMessageIds && m.references.size() <= kMaxMessageIds,
          "more ids than a reader keeps");
  each_part_once(m.html_body, m.parts.size());
  each_part_once(m.text_body, m.parts.size());
  each_part_once(m.attachments, m.parts.size());
}

void check_budget(std::string_view payload) {
  const qs::InlineImages images = {{"a", "data:image/png;base64,AA=="}, {"b", "data:image/png;base64,AA=="}};
  const qs::InlineBudget sent{1000, {"a"}, false};
  qs::WireIn in(payload);
  qs::InlineBudget answered;
  if (!qs::get_answered_budget(in, images, sent, answered) || !in.finished()) return;
  require(answered.repeat_bytes_left <= sent.repeat_bytes_left, "a budget raised");
  require(answered.shown.contains("a"), "a picture already shown dropped");
  for (const std::string& id : answered.shown) require(images.contains(id), "an id never sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_parse(payload);
  } else {
    check_budget(payload);
  }
  return 0;
}
