#include "content/reader/wire.hpp"

#include <cstring>

#include "content/limits.hpp"

namespace qs {

namespace {

// A declared count is checked against the bytes left before anything is reserved for it: each
// element takes at least `element_bytes`.
bool count_fits(WireIn& in, std::uint64_t n, std::size_t element_bytes) {
  if (n > in.left() / element_bytes) in.fail();
  return in.ok();
}

void put_headers(WireOut& out, const std::vector<MimeHeader>& headers) {
  out.u64(headers.size());
  for (const MimeHeader& h : headers) {
    out.text(h.name);
    out.text(h.value);
  }
}

// `left` is what the answer may still hold of what the list counts toward; the list takes its share.
bool take_count(WireIn& in, std::uint64_t n, std::size_t element_bytes, std::size_t& left) {
  if (!count_fits(in, n, element_bytes) || n > left) in.fail();
  if (in.ok()) left -= static_cast<std::size_t>(n);
  return in.ok();
}

bool get_headers(WireIn& in, std::vector<MimeHeader>& headers, std::size_t& fields_left) {
  const std::uint64_t n = in.u64();
  if (!take_count(in, n, 16, fields_left)) return false;
  headers.reserve(n);
  for (std::uint64_t k = 0; k < n && in.ok(); ++k) {
    MimeHeader h;
    h.name = in.text();
    h.value = in.text();
    headers.push_back(std::move(h));
  }
  return in.ok();
}

void put_mailboxes(WireOut& out, const std::vector<Mailbox>& list) {
  out.u64(list.size());
  for (const Mailbox& m : list) {
    out.text(m.name);
    out.text(m.addr);
  }
}

bool get_mailboxes(WireIn& in, std::vector<Mailbox>& list, std::size_t& addresses_left) {
  const std::uint64_t n = in.u64();
  if (!take_count(in, n, 16, addresses_left)) return false;
  list.reserve(n);
  for (std::uint64_t k = 0; k < n && in.ok(); ++k) {
    Mailbox m;
    m.name = in.text();
    m.addr = in.text();
    list.push_back(std::move(m));
  }
  return in.ok();
}

void put_ids(WireOut& out, const std::vector<std::string>& list) {
  out.u64(list.size());
  for (const std::string& s : list) out.text(s);
}

bool get_ids(WireIn& in, std::vector<std::string>& list) {
  const std::uint64_t n = in.u64();
  if (!count_fits(in, n, 8) || n > content_limits::kMaxMessageIds) in.fail();
  if (!in.ok()) return false;
  list.reserve(n);
  for (std::uint64_t k = 0; k < n && in.ok(); ++k) list.push_back(in.text());
  return in.ok();
}

void put_indices(WireOut& out, const std::vector<std::size_t>& list) {
  out.u64(list.size());
  for (std::size_t i : list) out.u64(i);
}

// Each part at most once: what reads a list does work per entry (a picture encoded, a text
// converted by a reader, a file staged).
bool get_indices(WireIn& in, std::vector<std::size_t>& list, std::size_t parts) {
  const std::uint64_t n = in.u64();
  if (!count_fits(in, n, 8) || n > parts) in.fail();
  if (!in.ok()) return false;
  list.reserve(n);
  std::vector<bool> listed(parts, false);
  for (std::uint64_t k = 0; k < n && in.ok(); ++k) {
    const std::uint64_t i = in.u64();
    if (i >= parts || listed[i]) {
      in.fail();
      break;
    }
    listed[i] = true;
    list.push_back(static_cast<std::size_t>(i));
  }
  return in.ok();
}

void put_part(WireOut& out, const MimePart& p) {
  put_headers(out, p.headers);
  out.text(p.mime);
  out.text(p.media_type);
  out.text(p.charset);
  out.text(p.disposition);
  out.text(p.file_name);
  out.optional_text(p.content_id);
  out.u8(static_cast<std::uint8_t>(p.kind));
  out.flag(p.is_message);
  out.text(p.content);
  out.text(p.text);
}

bool get_part(WireIn& in, MimePart& p, std::size_t& fields_left) {
  get_headers(in, p.headers, fields_left);
  p.mime = in.text();
  p.media_type = in.text();
  p.charset = in.text();
  p.disposition = in.text();
  p.file_name = in.text();
  p.content_id = in.optional_text();
  const std::uint8_t kind = in.u8();
  if (kind > static_cast<std::uint8_t>(BodyKind::Other)) in.fail();
  p.kind = static_cast<BodyKind>(kind);
  p.is_message = in.flag();
  p.content = in.text();
  p.text = in.text();
  return in.ok();
}

}  // namespace

void WireOut::u64(std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  bytes_.append(b, 8);
}

void WireOut::text(std::string_view v) {
  u64(v.size());
  bytes_.append(v);
}

void WireOut::optional_text(const std::optional<std::string>& v) {
  flag(v.has_value());
  if (v) text(*v);
}

std::string WireOut::take_frame() {
  const auto n = static_cast<std::uint32_t>(bytes_.size() - kFrameHeaderBytes);
  std::memcpy(bytes_.data(), &n, kFrameHeaderBytes);
  return std::move(bytes_);
}

bool WireIn::take(std::size_t n) {
  if (!ok_ || n > data_.size() - at_) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t WireIn::u8() {
  if (!take(1)) return 0;
  return static_cast<std::uint8_t>(data_[at_++]);
}

std::uint64_t WireIn::u64() {
  if (!take(8)) return 0;
  std::uint64_t v = 0;
  std::memcpy(&v, data_.data() + at_, 8);
  at_ += 8;
  return v;
}

std::string WireIn::text() {
  const std::uint64_t n = u64();
  if (!ok_ || n > data_.size() - at_) {
    ok_ = false;
    return {};
  }
  std::string s(data_.substr(at_, static_cast<std::size_t>(n)));
  at_ += static_cast<std::size_t>(n);
  return s;
}

std::string_view WireIn::view() {
  const std::uint64_t n = u64();
  if (!ok_ || n > data_.size() - at_) {
    ok_ = false;
    return {};
  }
  const std::string_view v = data_.substr(at_, static_cast<std::size_t>(n));
  at_ += static_cast<std::size_t>(n);
  return v;
}

std::optional<std::string> WireIn::optional_text() {
  if (!flag()) return std::nullopt;
  return text();
}

void put_parsed_message(WireOut& out, const ParsedMessage& m) {
  std::size_t bytes = 0;
  for (const MimePart& p : m.parts) bytes += p.content.size() + p.text.size();
  out.reserve(bytes + 4096);
  put_headers(out, m.headers);
  out.optional_text(m.subject);
  for (const auto* list : {&m.from, &m.to, &m.cc, &m.bcc, &m.reply_to, &m.sender}) put_mailboxes(out, *list);
  out.flag(m.date.has_value());
  if (m.date) out.u64(static_cast<std::uint64_t>(*m.date));
  out.optional_text(m.message_id);
  put_ids(out, m.in_reply_to);
  put_ids(out, m.references);
  out.u64(m.parts.size());
  for (const MimePart& p : m.parts) put_part(out, p);
  put_indices(out, m.html_body);
  put_indices(out, m.text_body);
  put_indices(out, m.attachments);
}

void put_inline_images(WireOut& out, const InlineImages& images) {
  out.u64(images.size());
  for (const auto& [id, source] : images) {
    out.text(id);
    out.text(source);
  }
}

void put_inline_budget(WireOut& out, const InlineBudget& budget) {
  out.u64(budget.repeat_bytes_left);
  out.u64(budget.shown.size());
  for (const std::string& id : budget.shown) out.text(id);
  out.flag(budget.cut);
}

bool get_inline_images(WireIn& in, InlineImages& images) {
  const std::uint64_t n = in.u64();
  if (!count_fits(in, n, 16)) return false;
  for (std::uint64_t k = 0; k < n && in.ok(); ++k) {
    std::string id = in.text();
    images[std::move(id)] = in.text();
  }
  return in.ok();
}

bool get_inline_budget(WireIn& in, InlineBudget& budget) {
  budget.repeat_bytes_left = in.u64();
  const std::uint64_t shown = in.u64();
  if (!count_fits(in, shown, 8)) return false;
  budget.shown.clear();
  for (std::uint64_t k = 0; k < shown && in.ok(); ++k) budget.shown.insert(in.text());
  budget.cut = in.flag();
  return in.ok();
}

bool get_answered_budget(WireIn& in, const InlineImages& images, const InlineBudget& sent, InlineBudget& answered) {
  answered = {};
  answered.repeat_bytes_left = in.u64();
  const std::uint64_t shown = in.u64();
  // Checked before any id is read: the ids are at most those sent.
  if (!count_fits(in, shown, 8) || answered.repeat_bytes_left > sent.repeat_bytes_left ||
      shown > images.size() + sent.shown.size()) {
    in.fail();
    return false;
  }
  answered.shown.reserve(shown);
  for (std::uint64_t k = 0; k < shown && in.ok(); ++k) {
    std::string id = in.text();
    if (!images.contains(id) && !sent.shown.contains(id)) in.fail();
    answered.shown.insert(std::move(id));
  }
  answered.cut = in.flag();
  if (sent.cut && !answered.cut) in.fail();
  for (const std::string& id : sent.shown) {
    if (!in.ok()) break;
    if (!answered.shown.contains(id)) in.fail();
  }
  return in.ok();
}

bool get_parsed_message(WireIn& in, ParsedMessage& m) {
  std::size_t fields_left = content_limits::kMaxHeaderFields;
  get_headers(in, m.headers, fields_left);
  m.subject = in.optional_text();
  std::size_t addresses_left = content_limits::kMaxAddresses;
  for (auto* list : {&m.from, &m.to, &m.cc, &m.bcc, &m.reply_to, &m.sender}) get_mailboxes(in, *list, addresses_left);
  if (in.flag()) m.date = static_cast<std::int64_t>(in.u64());
  m.message_id = in.optional_text();
  get_ids(in, m.in_reply_to);
  get_ids(in, m.references);
  const std::uint64_t parts = in.u64();
  if (!count_fits(in, parts, 64) || parts > content_limits::kMaxMimeParts) in.fail();
  if (!in.ok()) return false;
  m.parts.reserve(parts);
  // The top-level headers hold the body's Content-* fields, which its part holds too: the parts'
  // fields are counted apart.
  fields_left = content_limits::kMaxHeaderFields;
  for (std::uint64_t k = 0; k < parts && in.ok(); ++k) {
    MimePart p;
    p.index = static_cast<std::size_t>(k);
    get_part(in, p, fields_left);
    m.parts.push_back(std::move(p));
  }
  get_indices(in, m.html_body, m.parts.size());
  get_indices(in, m.text_body, m.parts.size());
  get_indices(in, m.attachments, m.parts.size());
  return in.ok();
}

}  // namespace qs
