// libFuzzer harness for the MIME facade. Beyond "no crash", it checks what every reader relies on:
// every text the parser hands out is valid UTF-8, attachment names are never empty, the lists only
// hold valid part positions, and the header-only Message-ID read agrees with the full parse.
// Run with the fixtures as seeds:
//   mime_fuzz -dict=tests/fuzz/mime.dict -max_len=30000 -len_control=0 corpus/ tests/content/fixtures/
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"
#include "util/text.hpp"

namespace {

// Names the broken property before stopping, so a crash file tells what went wrong.
#define require(ok)                                       \
  do {                                                    \
    if (!(ok)) {                                          \
      std::fprintf(stderr, "property failed: %s\n", #ok); \
      std::abort();                                       \
    }                                                     \
  } while (0)

void check_mailboxes(const std::vector<qs::Mailbox>& list) {
  for (const qs::Mailbox& mb : list) {
    require(qs::is_valid_utf8(mb.name) && qs::is_valid_utf8(mb.addr));
    require(!mb.name.empty() || !mb.addr.empty());
  }
}

void check_message(const qs::ParsedMessage& m, int depth) {
  for (const qs::MimeHeader& h : m.headers) require(qs::is_valid_utf8(h.name) && qs::is_valid_utf8(h.value));
  if (m.subject) require(qs::is_valid_utf8(*m.subject));
  for (const auto* list : {&m.from, &m.to, &m.cc, &m.bcc, &m.reply_to, &m.sender}) check_mailboxes(*list);
  if (m.message_id) require(!m.message_id->empty() && qs::is_valid_utf8(*m.message_id));
  for (const auto* ids : {&m.in_reply_to, &m.references}) {
    for (const std::string& id : *ids) require(!id.empty() && qs::is_valid_utf8(id));
  }
  for (const auto* list : {&m.html_body, &m.text_body, &m.attachments}) {
    for (size_t i : *list) require(i < m.parts.size());
  }
  for (const qs::MimePart& p : m.parts) {
    require(qs::is_valid_utf8(p.text) && qs::is_valid_utf8(p.file_name) && !p.mime.empty());
    if (p.kind == qs::BodyKind::Html) require(qs::is_valid_utf8(qs::in_reader::html_to_text(p.text)));
  }
  for (size_t n = 0; n < m.attachments.size(); ++n) {
    const qs::MimePart& a = m.attachment(n);
    const std::string name = qs::attachment_file_name(a, n);
    require(!name.empty() && qs::is_valid_utf8(name));
    if (a.is_message && depth < 3) {
      if (auto inner = qs::in_reader::parse_message(a.content)) check_message(*inner, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::optional<qs::ParsedMessage> m = qs::in_reader::parse_message(raw);
  if (m) check_message(*m, 0);
  require(qs::read_message_id(raw) == (m ? m->message_id : std::nullopt));
  require(qs::is_valid_utf8(qs::in_reader::html_to_text(raw)));
  return 0;
}
