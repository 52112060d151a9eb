#include "mail/account_form.hpp"

#include <algorithm>

#include "mail/texts.hpp"
#include "net/smtp/address.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr size_t kMaxNameBytes = 320;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// U+0000 to U+001F and U+007F to U+009F; the text is valid UTF-8, so U+0080..U+009F are exactly
// the byte 0xC2 followed by 0x80..0x9F.
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_name_or_address(std::string_view s) { return s.size() <= kMaxNameBytes && !has_control_character(s); }

[[noreturn]] void refuse(std::string_view sentence) { throw AppError(std::string(sentence)); }

}  // namespace

bool is_valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']';
  });
}

AccountInput clean_account_form(AccountInput form) {
  form.email = std::string(trim_unicode(form.email));
  form.imap_host = std::string(trim_unicode(form.imap_host));
  form.smtp_host = std::string(trim_unicode(form.smtp_host));
  if (trim_unicode(form.username).empty()) form.username = form.email;
  if (trim_unicode(form.name).empty()) form.name = form.email;
  return form;
}

void check_account_form(const AccountInput& f) {
  if (f.email.find('@') == std::string::npos) refuse(mail_texts::kEnterValidEmail);
  if (!is_valid_host_name(f.imap_host) || !is_valid_host_name(f.smtp_host)) refuse(mail_texts::kServerNames);
  if (f.imap_port == 0 || f.smtp_port == 0) refuse(mail_texts::kEnterPorts);
  if (f.imap_security != "tls" && f.imap_security != "starttls") refuse(mail_texts::kIncomingSecurity);
  bool smtp_ok = f.smtp_security == "tls" || f.smtp_security == "starttls" ||
                 (f.smtp_security == "none" && smtp::is_local_host(f.smtp_host));
  if (!smtp_ok) refuse(mail_texts::kOutgoingSecurity);
  bool colour_ok =
      f.color.size() == 7 && f.color[0] == '#' && std::all_of(f.color.begin() + 1, f.color.end(), is_hex_digit);
  if (!colour_ok) refuse(mail_texts::kPickColour);
  for (const std::string* s : {&f.name, &f.email, &f.display_name, &f.username})
    if (!is_name_or_address(*s)) refuse(mail_texts::kNoLineBreaks);
}

Account test_account(const AccountInput& f) {
  Account a;
  a.id = f.id.value_or(0);
  a.name = f.name;
  a.email = f.email;
  a.display_name = f.display_name;
  a.color = f.color;
  a.auth_type = "password";
  a.username = f.username;
  a.imap_host = f.imap_host;
  a.imap_port = f.imap_port;
  a.imap_security = f.imap_security;
  a.smtp_host = f.smtp_host;
  a.smtp_port = f.smtp_port;
  a.smtp_security = f.smtp_security;
  a.accept_invalid_certs = f.accept_invalid_certs;
  return a;
}

}  // namespace qs
