// The header section read by our own code, line by line, for messages the reader process gave up on.
#include "content/linear_reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "content/limits.hpp"
#include "content/mime_internal.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// The charsets an encoded word may be decoded in here; any other needs iconv.
enum class WordCharset : std::uint8_t { Ascii, Utf8, Latin1, Other };

WordCharset word_charset(std::string_view name) {
  const std::string cs = to_lower_ascii(name.substr(0, name.find('*')));  // RFC 2231 language dropped
  if (cs == "us-ascii" || cs == "ascii") return WordCharset::Ascii;
  if (cs == "utf-8" || cs == "utf8") return WordCharset::Utf8;
  if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "iso_8859-1" || cs == "latin1" || cs == "latin-1" ||
      cs == "windows-1252" || cs == "cp1252") {
    return WordCharset::Latin1;
  }
  return WordCharset::Other;
}

// A NUL would end the value for C code downstream; parse_message replaces it too.
std::string without_nuls(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Raw header bytes (and those of an ASCII word that holds 8-bit bytes anyway) as UTF-8.
std::string raw_text(std::string_view bytes) {
  return without_nuls(is_valid_utf8(bytes) ? std::string(bytes) : mime_detail::cp1252_to_utf8(bytes));
}

std::string word_text(std::string_view bytes, WordCharset charset) {
  if (charset == WordCharset::Latin1) return without_nuls(mime_detail::cp1252_to_utf8(bytes));
  if (charset == WordCharset::Utf8) return without_nuls(to_valid_utf8(bytes));
  return raw_text(bytes);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_q(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Base64 as mailers write it in words: the padding may be missing.
std::optional<std::string> decode_b(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string padded(text);
  padded.append((4 - padded.size() % 4) % 4, '=');
  return base64_decode(padded);
}

struct EncodedWord {
  size_t end = 0;  // just past its "?="
  WordCharset charset = WordCharset::Other;
  std::optional<std::string> bytes;  // none when it stays as written
};

// The encoded word "=?charset?B|Q?text?=" at v[p], if there is one. Charset and text hold no "?",
// so a failed attempt reads no further than the next few "?" and the scan stays linear.
std::optional<EncodedWord> read_encoded_word(std::string_view v, size_t p) {
  size_t i = p + 2;
  while (i < v.size() && v[i] != '?' && !is_wsp(v[i])) ++i;
  if (i == p + 2 || i + 2 >= v.size() || v[i] != '?' || v[i + 2] != '?') return std::nullopt;
  const char encoding = static_cast<char>(v[i + 1] | 0x20);
  if (encoding != 'b' && encoding != 'q') return std::nullopt;
  const size_t text_at = i + 3;
  size_t j = text_at;
  while (j < v.size() && v[j] != '?' && !is_wsp(v[j])) ++j;
  if (j + 1 >= v.size() || v[j] != '?' || v[j + 1] != '=') return std::nullopt;
  EncodedWord word{j + 2, word_charset(v.substr(p + 2, i - p - 2)), std::nullopt};
  if (word.charset == WordCharset::Other) return word;
  const std::string_view text = v.substr(text_at, j - text_at);
  word.bytes = encoding == 'q' ? decode_q(text) : decode_b(text);
  return word;
}

// Encoded words of one value decoded. Adjacent words lose the white space between them, and the
// bytes of a run in one charset are converted together, so a character split across words holds.
class WordDecoder {
 public:
  // In an address field a decoded name that holds a comma or bracket is quoted, so the loose
  // address reading does not split it.
  explicit WordDecoder(bool address_field) : address_field_(address_field) {}

  std::string decode(std::string_view v) {
    for (size_t i = 0; i < v.size();) {
      if (v[i] == '=' && i + 1 < v.size() && v[i + 1] == '?') {
        if (std::optional<EncodedWord> word = read_encoded_word(v, i)) {
          if (word->bytes) {
            add_word(word->charset, *word->bytes);
          } else {
            add_plain(v.substr(i, word->end - i));
          }
          i = word->end;
          continue;
        }
      }
      if (after_word_ && is_wsp(v[i])) {
        space_ += v[i++];
        continue;
      }
      const size_t next = std::min(v.find('=', i + 1), v.size());  // text up to the next possible word
      add_plain(v.substr(i, next - i));
      i = next;
    }
    flush_run();
    out_ += space_;
    return std::move(out_);
  }

 private:
  void add_word(WordCharset charset, const std::string& bytes) {
    if (!after_word_ || charset != run_charset_) flush_run();
    space_.clear();  // only white space since the last word
    run_charset_ = charset;
    run_ += bytes;
    after_word_ = true;
  }

  void add_plain(std::string_view text) {
    flush_run();
    out_ += space_;
    space_.clear();
    after_word_ = false;
    for (char c : text) quoted_ ^= c == '"';
    out_ += text;
  }

  void flush_run() {
    if (run_.empty()) return;
    const std::string text = word_text(run_, run_charset_);
    const bool quote = address_field_ && !quoted_ && text.find_first_of(",;<>") != std::string::npos &&
                       text.find('"') == std::string::npos;
    out_ += quote ? "\"" + text + "\"" : text;
    run_.clear();
  }

  bool address_field_;
  std::string out_, run_, space_;
  WordCharset run_charset_ = WordCharset::Other;
  bool after_word_ = false, quoted_ = false;
};

std::string decoded_value(std::string_view raw_value, bool address_field = false) {
  return WordDecoder(address_field).decode(raw_value);
}

// The fields read from the last occurrence, by their place in kReadFields.
enum Field : std::uint8_t { kFrom, kTo, kCc, kBcc, kReplyTo, kSender, kDate, kMessageId, kInReplyTo, kReferences };
constexpr std::array<std::string_view, 10> kReadFields = {"From",   "To",   "Cc",         "Bcc",         "Reply-To",
                                                          "Sender", "Date", "Message-ID", "In-Reply-To", "References"};

// One pass over the header section: a cursor, the field being unfolded, and the last raw value of
// each field the message is built from.
class HeaderSectionReader {
 public:
  explicit HeaderSectionReader(std::string_view raw) : raw_(raw) {}

  ParsedMessage read() {
    skip_preamble();
    while (pos_ < raw_.size()) {
      const std::string_view line = next_line();
      if (line.empty()) break;  // the end of the header section
      if (is_wsp(line[0])) {
        if (in_field_) value_ += line;  // unfolding keeps the white space, drops the line end
        continue;
      }
      end_field();
      const std::string_view name = mime_detail::header_field_name(line);
      if (name.empty()) continue;  // neither field nor continuation: skipped, as GMime does
      if (m_.headers.size() == content_limits::kMaxHeaderFields) {
        log_line(
            "a message read without the reader process holds more than is kept; left out: the header "
            "fields past the first " +
            std::to_string(content_limits::kMaxHeaderFields));
        break;
      }
      name_ = name;
      value_ = line.substr(line.find(':') + 1);
      in_field_ = true;
    }
    end_field();
    build();
    return std::move(m_);
  }

 private:
  void skip_preamble() {
    if (raw_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (raw_.substr(pos_).starts_with("From ")) next_line();
  }

  // The line at the cursor without its end (LF, CR LF, CR CR LF or a lone CR); the cursor moves past.
  std::string_view next_line() {
    const size_t e = std::min(raw_.find_first_of("\r\n", pos_), raw_.size());
    const std::string_view line = raw_.substr(pos_, e - pos_);
    pos_ = e;
    if (raw_.substr(pos_, 3) == "\r\r\n") {
      pos_ += 3;
    } else if (raw_.substr(pos_, 2) == "\r\n") {
      pos_ += 2;
    } else if (pos_ < raw_.size()) {
      ++pos_;
    }
    return line;
  }

  void end_field() {
    if (!in_field_) return;
    in_field_ = false;
    std::string value = raw_text(trim_ascii(value_));
    for (size_t f = 0; f < kReadFields.size(); ++f) {
      if (iequals_ascii(name_, kReadFields[f])) last_raw_[f] = value;
    }
    m_.headers.push_back(MimeHeader{std::string(name_), decoded_value(value)});
  }

  static std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (is_wsp(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (is_wsp(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
  }

  void build() {
    if (std::optional<std::string> subject = m_.header("Subject")) m_.subject = std::move(*subject);
    addresses(kFrom, m_.from);
    addresses(kTo, m_.to);
    addresses(kCc, m_.cc);
    addresses(kBcc, m_.bcc);
    addresses(kReplyTo, m_.reply_to);
    addresses(kSender, m_.sender);
    if (last_raw_[kDate]) m_.date = read_rfc5322_date(*last_raw_[kDate]);
    if (last_raw_[kMessageId]) {
      std::vector<std::string> ids = parse_message_ids(*last_raw_[kMessageId]);
      if (!ids.empty()) m_.message_id = std::move(ids.back());
    }
    if (last_raw_[kInReplyTo]) m_.in_reply_to = parse_message_ids(*last_raw_[kInReplyTo]);
    if (last_raw_[kReferences]) m_.references = parse_message_ids(*last_raw_[kReferences]);
  }

  // The fields together keep at most kMaxAddresses, as parse_message's reading does.
  void addresses(Field f, std::vector<Mailbox>& out) {
    if (!last_raw_[f]) return;
    out = mime_detail::loose_address_list(decoded_value(*last_raw_[f], true));
    if (out.size() > addresses_left_) out.resize(addresses_left_);
    addresses_left_ -= out.size();
  }

  std::string_view raw_;
  size_t pos_ = 0;
  ParsedMessage m_;
  std::string_view name_;
  std::string value_;
  bool in_field_ = false;
  std::array<std::optional<std::string>, kReadFields.size()> last_raw_;
  size_t addresses_left_ = content_limits::kMaxAddresses;
};

}  // namespace

ParsedMessage read_header_section_linearly(std::string_view raw) { return HeaderSectionReader(raw).read(); }

}  // namespace qs
