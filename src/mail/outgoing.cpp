#include "mail/outgoing.hpp"

#include <pcre2.h>

#include <chrono>

#include "content/address_list.hpp"
#include "content/file_safety.hpp"
#include "content/reader/pool.hpp"
#include "content/sanitize.hpp"
#include "mail/texts.hpp"
#include "net/smtp/address.hpp"
#include "store/file_key_cache.hpp"
#include "store/labels.hpp"
#include "store/message_ref.hpp"
#include "store/sealed.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHtmlWrapperStart = "<html><body>";
constexpr std::string_view kHtmlWrapperEnd = "</body></html>";
constexpr std::string_view kPictureIdDomain = "@quillstork";

// The data-picture pattern, compiled once; match data is drawn per use.
const pcre2_code* picture_pattern() {
  static const pcre2_code* code = [] {
    static constexpr char kPattern[] = "src=\"data:(image/[A-Za-z0-9.+-]+);base64,([^\"]+)\"";
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
    if (!c) internal_fault("the picture pattern does not compile");
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
    return c;
  }();
  return code;
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    if (!is_white_space(next_code_point(text, i))) out.append(text.substr(start, i - start));
  }
  return out;
}

// Whether `path` lies below `dir` (both canonical), compared component by component.
bool lies_inside(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // the empty last element of a path ending in "/"
    if (p == path.end() || *p != *d) return false;
  }
  return p != path.end();
}

// A staged upload or compose file: inside "staging", but not a plain copy under "staging/open".
bool is_staged_file(const fs::path& data_dir, const fs::path& path) {
  auto file = canonical_or_none(path);
  auto staging = canonical_or_none(data_dir / "staging");
  if (!file || !staging) return false;
  return lies_inside(*file, *staging) && !lies_inside(*file, *staging / "open");
}

OutgoingAttachment read_attachment(const fs::path& data_dir, const AttachIn& in) {
  std::string bytes;
  try {
    bytes = read_file(fs::path(in.path));
  } catch (const std::exception& e) {
    throw AppError(mail_texts::cannot_read_attachment(in.name), e.what());
  }
  if (bytes.size() >= 16 && std::string_view(bytes).substr(0, 4) == kSealedMagic &&
      is_staged_file(data_dir, fs::path(in.path))) {
    try {
      auto keys = file_key_for(data_dir);
      Bytes opened = open_sealed(keys->sealing, labels::kFile, Bytes(bytes.begin(), bytes.end()));
      bytes.assign(opened.begin(), opened.end());
    } catch (const AppError& e) {
      throw AppError(mail_texts::cannot_read_attachment(in.name), e.what());
    }
  }
  return OutgoingAttachment{std::string(guess_mime_type(in.name)), in.name, std::move(bytes)};
}

std::string id_domain(std::string_view email) {
  size_t at = email.rfind('@');
  if (at == std::string_view::npos) return std::string(kFallbackIdDomain);
  std::string domain;
  for (unsigned char c : email.substr(at + 1))
    if (c > 0x20 && c != 0x7F && c != '<' && c != '>') domain += static_cast<char>(c);
  return domain;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string uuid_hex() {
  auto b = random_array<16>();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return to_hex(b.data(), b.size());
}

void check_draft_scope(const MailContext& mail, const Scope& scope, const DraftInput& draft) {
  if (scope.is_all()) return;
  if (!scope_allows_account(scope, draft.account_id)) throw AppError(std::string(store_texts::kNotAvailable));
  std::vector<std::int64_t> ids;
  if (draft.reply_to_id) ids.push_back(*draft.reply_to_id);
  if (draft.draft_id) ids.push_back(*draft.draft_id);
  if (ids.empty()) return;
  auto db = mail.main_db.lock();
  check_messages_in_scope(scope, *db, ids);
}

bool contains_picked_path(const std::set<fs::path>& picked, const fs::path& canonical) {
  return picked.count(canonical) > 0;
}

bool is_attachable_path(const MailContext& mail, const fs::path& path) {
  auto file = canonical_or_none(path);
  if (!file) return false;
  if (auto staging = canonical_or_none(mail.data_dir / "staging"); staging && lies_inside(*file, *staging)) return true;
  auto picked = mail.attach_paths.lock();
  return contains_picked_path(*picked, *file);
}

void check_attachments_allowed(const MailContext& mail, const std::vector<AttachIn>& attachments) {
  for (const auto& a : attachments)
    if (!is_attachable_path(mail, fs::path(a.path))) throw AppError(mail_texts::cannot_attach(a.name));
}

AppError make_choose_account_error() { return AppError(std::string(mail_texts::kChooseAccount)); }

std::string restore_remote_pictures(std::string_view html) {
  const std::string marked = "=\"" + std::string(kRemotePrefix);
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = html.find(marked, pos);
    if (hit == std::string_view::npos) break;
    out.append(html.substr(pos, hit - pos));
    out += "=\"";
    pos = hit + marked.size();
  }
  out.append(html.substr(pos));
  return out;
}

InlinePictures take_inline_pictures(std::string_view html, std::string_view picture_id) {
  InlinePictures result;
  const pcre2_code* code = picture_pattern();
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!md) throw std::bad_alloc();
  const std::string id_prefix(picture_id.substr(0, 12));
  auto subject = reinterpret_cast<PCRE2_SPTR>(html.data());
  size_t pos = 0;
  while (pos <= html.size()) {
    int rc = pcre2_match(code, subject, html.size(), pos, 0, md.get(), nullptr);
    if (rc < 0) break;  // no more matches (or a matching limit: the rest stays as it is)
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::string_view whole = html.substr(ov[0], ov[1] - ov[0]);
    std::string_view mime = html.substr(ov[2], ov[3] - ov[2]);
    std::string_view data = html.substr(ov[4], ov[5] - ov[4]);
    result.html.append(html.substr(pos, ov[0] - pos));
    std::optional<std::string> bytes = base64_decode(remove_white_space(data));
    if (bytes) {
      std::string cid =
          "img" + std::to_string(result.images.size() + 1) + "." + id_prefix + std::string(kPictureIdDomain);
      result.html += "src=\"cid:" + cid + "\"";
      result.images.push_back(InlineImage{std::string(mime), std::move(cid), std::move(*bytes)});
    } else {
      result.html.append(whole);
    }
    pos = ov[1];
  }
  if (pos < html.size()) result.html.append(html.substr(pos));
  return result;
}

OutgoingMessage build_outgoing_message(const fs::path& data_dir, const Account& account, const DraftInput& draft) {
  MessageParts parts;
  parts.to = parse_address_list(draft.to);
  parts.cc = parse_address_list(draft.cc);
  parts.bcc = parse_address_list(draft.bcc);
  // What sending would refuse is refused before anything is built or filed: an address written
  // with a comma inside angle brackets would otherwise reach the To header raw and read back as two.
  for (const auto* list : {&parts.to, &parts.cc, &parts.bcc}) {
    for (const Mailbox& m : *list) {
      if (!smtp::is_valid_address(m.addr)) throw AppError(mail_texts::bad_recipient(m.addr));
    }
  }
  const ReadingMessage reading("the message being written");
  const std::string picture_id = uuid_hex();
  InlinePictures pictures = take_inline_pictures(restore_remote_pictures(draft.html), picture_id);
  parts.html_body = std::string(kHtmlWrapperStart) + pictures.html + std::string(kHtmlWrapperEnd);
  parts.text_body = html_to_text(pictures.html);
  parts.images = std::move(pictures.images);
  for (const auto& a : draft.attachments) parts.attachments.push_back(read_attachment(data_dir, a));
  parts.message_id = uuid_hex() + "@" + id_domain(account.email);
  parts.date = now_seconds();
  if (!trim_unicode(account.display_name).empty()) parts.from_name = account.display_name;
  parts.from_addr = account.email;
  parts.subject = draft.subject;
  parts.in_reply_to = draft.in_reply_to;
  parts.references = draft.references;

  OutgoingMessage out;
  const std::string body = message_body(parts);
  out.stored = message_headers(parts, true) + body;
  if (!parts.bcc.empty()) out.transmit = message_headers(parts, false) + body;
  for (const auto* list : {&parts.to, &parts.cc, &parts.bcc})
    for (const auto& m : *list) out.recipients.push_back(m.addr);
  out.sender = account.email;
  return out;
}

}  // namespace qs
