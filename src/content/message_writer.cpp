#include "content/message_writer.hpp"

#include "content/mime_encode.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using namespace mime_encode;

constexpr std::string_view kMailer = "Quillstork";
// An identifier is one token: no line break may go inside it, and no header line may pass 998
// bytes. One longer than this (only a hostile message carries such) is left out of the threading
// headers rather than written over the limit.
constexpr size_t kLongestId = 900;

// Quoted-printable and base64 never put "=_" at the start of a line, so no part can hold a
// boundary line made this way.
std::string new_boundary() {
  auto bytes = random_array<12>();
  return "=_qs_" + to_hex(bytes.data(), bytes.size());
}

// The pieces of a text between runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t word = std::string_view::npos;
  while (i < text.size()) {
    size_t start = i;
    bool space = is_white_space(next_code_point(text, i));
    if (space && word != std::string_view::npos) {
      out.push_back(text.substr(word, start - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = start;
    }
  }
  if (word != std::string_view::npos) out.push_back(text.substr(word));
  return out;
}

bool is_blank(const std::optional<std::string>& s) { return !s || trim_unicode(*s).empty(); }

std::string text_part(std::string_view subtype, std::string_view text) {
  std::string out = "Content-Type: text/";
  out += subtype;
  out += "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += quoted_printable(text);
  return out;
}

std::string alternative(const MessageParts& parts, const std::string& boundary) {
  std::string out = "--" + boundary + "\r\n";
  out += text_part("plain", parts.text_body);
  out += "\r\n--" + boundary + "\r\n";
  out += text_part("html", parts.html_body);
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

std::string multipart_type(std::string_view subtype, const std::string& boundary) {
  return "Content-Type: multipart/" + std::string(subtype) + ";\r\n boundary=\"" + boundary + "\"\r\n";
}

}  // namespace

std::string bracketed_message_id(std::string_view id) {
  std::string clean = drop_controls(id);
  std::string_view rest = trim_unicode(clean);
  while (!rest.empty() && (rest.front() == '<' || rest.front() == '>')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '<' || rest.back() == '>')) rest.remove_suffix(1);
  return "<" + std::string(rest) + ">";
}

std::string message_headers(const MessageParts& parts, bool include_bcc) {
  std::string out;
  std::vector<Mailbox> from{{parts.from_name.value_or(""), parts.from_addr}};
  out += address_header("From", from);
  out += unstructured_header("Subject", parts.subject);
  out += words_header("Message-ID", "<" + drop_controls(parts.message_id) + ">");
  out += "Date: " + rfc5322_date(parts.date) + "\r\n";
  out += unstructured_header("X-Mailer", kMailer);
  if (!parts.to.empty()) out += address_header("To", parts.to);
  if (!parts.cc.empty()) out += address_header("Cc", parts.cc);
  if (include_bcc && !parts.bcc.empty()) out += address_header("Bcc", parts.bcc);
  if (!is_blank(parts.in_reply_to)) {
    std::string id = bracketed_message_id(*parts.in_reply_to);
    if (id.size() <= kLongestId) out += words_header("In-Reply-To", id);
  }
  if (!is_blank(parts.references)) {
    std::string refs;
    for (std::string_view one : split_white_space(*parts.references)) {
      std::string id = bracketed_message_id(one);
      if (id.size() > kLongestId) continue;
      if (!refs.empty()) refs += ' ';
      refs += id;
    }
    if (!refs.empty()) out += words_header("References", refs);
  }
  return out;
}

std::string message_body(const MessageParts& parts) {
  std::string out = "MIME-Version: 1.0\r\n";
  const std::string alt = new_boundary();
  if (parts.images.empty() && parts.attachments.empty()) {
    out += multipart_type("alternative", alt);
    out += "\r\n";
    out += alternative(parts, alt);
    return out;
  }
  const std::string mixed = new_boundary();
  out += multipart_type("mixed", mixed);
  out += "\r\n--" + mixed + "\r\n";
  out += multipart_type("alternative", alt);
  out += "\r\n";
  out += alternative(parts, alt);
  for (const auto& image : parts.images) {
    out += "\r\n--" + mixed + "\r\n";
    out += "Content-Type: " + image.mime + "\r\n";
    out += "Content-Disposition: inline\r\n";
    out += "Content-ID: <" + drop_controls(image.cid) + ">\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(image.data);
  }
  for (const auto& file : parts.attachments) {
    out += "\r\n--" + mixed + "\r\n";
    out += "Content-Type: " + drop_controls(file.mime) + "\r\n";
    out += "Content-Disposition: attachment" + file_name_param(file.name) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(file.data);
  }
  out += "\r\n--" + mixed + "--\r\n";
  return out;
}

std::string assemble_message(const MessageParts& parts, bool include_bcc) {
  return message_headers(parts, include_bcc) + message_body(parts);
}

}  // namespace qs
