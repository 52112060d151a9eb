// Encoded words (RFC 2047) made safe for GMime's decoder. GMime decodes a run of adjacent words of
// one charset as a single base64 or quoted-printable text, so the padding of a first base64 word
// ends the decoding and every word after it is lost. Here each word is decoded on its own; the
// bytes of a run are then handed back to GMime as one word, which it decodes and converts whole
// (so a character that a mailer split between two words still comes out right).
#include <optional>
#include <string>

#include "content/limits.hpp"
#include "content/mime_internal.hpp"
#include "util/text.hpp"

namespace qs::mime_detail {

namespace {

struct EncodedWord {
  size_t end = 0;            // just past its "?="
  std::string_view charset;  // without an RFC 2231 language suffix
  bool base64 = false;
  std::string_view payload;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_q(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      out += ' ';
    } else if (s[i] == '=' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Finds encoded words at positions that only ever grow. The end of a word and the white space
// that would disqualify it are each searched for once and kept until the reader passes them, so
// a text full of "=?" openings that never close is read in one pass, not once per opening.
class WordReader {
 public:
  explicit WordReader(std::string_view text) : text_(text) {}

  // The encoded word "=?charset?B|Q?payload?=" that starts at text[at], if one does. `at` must not
  // be smaller than at the call before.
  std::optional<EncodedWord> word_at(size_t at) {
    if (text_.substr(at, 2) != "=?") return std::nullopt;
    const size_t charset_start = at + 2;
    const size_t q = text_.find('?', charset_start);
    if (q == std::string_view::npos || q == charset_start || q + 2 >= text_.size() || text_[q + 2] != '?') {
      return std::nullopt;
    }
    const char encoding = static_cast<char>(text_[q + 1] | 0x20);
    if (encoding != 'b' && encoding != 'q') return std::nullopt;
    const size_t payload_start = q + 3;
    const size_t close = next_at_or_after(close_, "?=", payload_start);
    if (close == std::string_view::npos) return std::nullopt;
    // Neither the charset nor the payload holds white space.
    if (next_space(charset_start) < close) return std::nullopt;
    EncodedWord w;
    w.end = close + 2;
    w.charset = text_.substr(charset_start, q - charset_start);
    w.charset = w.charset.substr(0, w.charset.find('*'));
    w.base64 = encoding == 'b';
    w.payload = text_.substr(payload_start, close - payload_start);
    if (w.charset.empty()) return std::nullopt;
    return w;
  }

 private:
  size_t next_at_or_after(size_t& cached, std::string_view what, size_t from) {
    if (cached < from || cached == kUnknown) cached = text_.find(what, from);
    return cached;
  }
  size_t next_space(size_t from) {
    if (space_ < from || space_ == kUnknown) {
      space_ = from;
      while (space_ < text_.size() && !is_space(text_[space_])) ++space_;
      if (space_ == text_.size()) space_ = std::string_view::npos;
    }
    return space_;
  }

  static constexpr size_t kUnknown = std::string_view::npos - 1;
  std::string_view text_;
  size_t close_ = kUnknown;
  size_t space_ = kUnknown;
};

std::string decoded_bytes(const EncodedWord& w) { return w.base64 ? decode_base64(w.payload) : decode_q(w.payload); }

}  // namespace

void disarm_broken_words(std::string_view text, size_t begin, size_t end, std::optional<std::string>& edited) {
  const std::string_view value = text.substr(begin, end - begin);
  WordReader reader(value);
  size_t broken = 0;
  for (size_t at = value.find("=?"); at != std::string_view::npos;) {
    if (const std::optional<EncodedWord> w = reader.word_at(at)) {
      at = value.find("=?", w->end);
      continue;
    }
    if (++broken > content_limits::kMaxBrokenEncodedWords) {
      if (!edited) edited.emplace(text);
      (*edited)[begin + at + 1] = ' ';
    }
    at = value.find("=?", at + 1);
  }
}

std::optional<std::string> join_encoded_words(std::string_view text) {
  size_t at = text.find("=?");
  if (at == std::string_view::npos) return std::nullopt;
  WordReader reader(text);
  std::string out;
  size_t copied = 0;
  bool changed = false;
  while (at != std::string_view::npos) {
    const std::optional<EncodedWord> first = reader.word_at(at);
    if (!first) {
      at = text.find("=?", at + 1);
      continue;
    }
    // White space between encoded words is not part of the text (RFC 2047 section 6.2).
    size_t end = first->end;
    std::string bytes;
    int words = 1;
    for (;;) {
      size_t next = end;
      while (next < text.size() && is_space(text[next])) ++next;
      const std::optional<EncodedWord> w = reader.word_at(next);
      if (!w || !iequals_ascii(w->charset, first->charset)) break;
      if (words == 1) bytes = decoded_bytes(*first);
      bytes += decoded_bytes(*w);
      end = w->end;
      ++words;
    }
    // A lone base64 word without its padding is made whole too.
    const bool unpadded = words == 1 && first->base64 && first->payload.size() % 4 != 0;
    if (words > 1 || unpadded) {
      if (unpadded) bytes = decoded_bytes(*first);
      out.append(text.substr(copied, at - copied));
      out += "=?";
      out += first->charset;
      out += "?b?";
      out += base64_encode(bytes);
      out += "?=";
      copied = end;
      changed = true;
    }
    at = text.find("=?", end);
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace qs::mime_detail
