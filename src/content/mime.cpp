// Parsing raw messages with GMime into ParsedMessage values (the rules are in mime.hpp).
#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "content/limits.hpp"
#include "content/mime_internal.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using namespace mime_detail;

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct OptionsFree {
  void operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }
};
using OptionsPtr = std::unique_ptr<GMimeParserOptions, OptionsFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString8 = std::unique_ptr<char, GFree>;

// 8-bit header bytes: UTF-8 when valid, else Windows-1252.
const char* kFallbackCharsets[] = {"utf-8", "windows-1252", nullptr};

OptionsPtr make_options() {
  OptionsPtr options(g_mime_parser_options_new());
  g_mime_parser_options_set_fallback_charsets(options.get(), kFallbackCharsets);
  return options;
}

std::string valid_text(const char* s) {
  if (!s) return {};
  std::string_view v(s);
  return is_valid_utf8(v) ? std::string(v) : to_valid_utf8(v);
}

std::string lower_text(const char* s) { return s ? to_lower_ascii(s) : std::string(); }

GMimeHeader* last_header(GMimeHeaderList* list, std::string_view name) {
  if (!list) return nullptr;
  for (int i = g_mime_header_list_get_count(list) - 1; i >= 0; --i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* n = g_mime_header_get_name(h);
    if (n && iequals_ascii(n, name)) return h;
  }
  return nullptr;
}

// The unfolded, decoded value. A run of encoded words is joined first (join_encoded_words), since
// GMime's own value would lose the words after a padded one.
std::string header_value(GMimeHeader* h, GMimeParserOptions* options) {
  const char* raw = g_mime_header_get_raw_value(h);
  if (std::optional<std::string> joined = raw ? join_encoded_words(raw) : std::nullopt) {
    GString8 decoded(g_mime_utils_header_decode_text(options, joined->c_str()));
    GString8 unfolded(decoded ? g_mime_utils_header_unfold(decoded.get()) : nullptr);
    return valid_text(unfolded.get());
  }
  return valid_text(g_mime_header_get_value(h));
}

std::vector<MimeHeader> collect_headers(const std::vector<GMimeHeader*>& headers, GMimeParserOptions* options) {
  std::vector<MimeHeader> out;
  out.reserve(headers.size());
  for (GMimeHeader* h : headers) {
    out.push_back(MimeHeader{valid_text(g_mime_header_get_name(h)), header_value(h, options)});
  }
  return out;
}

std::vector<GMimeHeader*> header_list(GMimeHeaderList* list) {
  std::vector<GMimeHeader*> out;
  if (!list) return out;
  const int n = g_mime_header_list_get_count(list);
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(g_mime_header_list_get_header_at(list, i));
  return out;
}

// GMime keeps a message's own headers apart from the Content-* headers of its body part; together,
// in the order of the raw text, they are the message's top-level headers.
std::vector<GMimeHeader*> top_level_headers(GMimeMessage* message) {
  std::vector<GMimeHeader*> all = header_list(g_mime_object_get_header_list(GMIME_OBJECT(message)));
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
    std::vector<GMimeHeader*> more = header_list(g_mime_object_get_header_list(body));
    all.insert(all.end(), more.begin(), more.end());
  }
  std::stable_sort(all.begin(), all.end(), [](GMimeHeader* a, GMimeHeader* b) {
    return g_mime_header_get_offset(a) < g_mime_header_get_offset(b);
  });
  return all;
}

GMimeHeader* last_of(const std::vector<GMimeHeader*>& headers, std::string_view name) {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    const char* n = g_mime_header_get_name(*it);
    if (n && iequals_ascii(n, name)) return *it;
  }
  return nullptr;
}

void flatten_addresses(InternetAddressList* list, std::vector<Mailbox>& out, int depth) {
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      if (depth < content_limits::kMaxAddressGroupDepth)
        flatten_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      push_mailbox(out, valid_text(internet_address_get_name(a)),
                   valid_text(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))));
    }
  }
}

std::vector<Mailbox> read_addresses(GMimeHeader* h, GMimeParserOptions* options) {
  std::vector<Mailbox> out;
  if (!h) return out;
  const char* raw = g_mime_header_get_raw_value(h);
  if (!raw) return out;
  const std::optional<std::string> joined = join_encoded_words(raw);
  if (joined) raw = joined->c_str();
  if (GPtr<InternetAddressList> list{internet_address_list_parse(options, raw)}) {
    flatten_addresses(list.get(), out, 0);
    return out;
  }
  GString8 text(g_mime_utils_header_decode_text(options, raw));
  return loose_address_list(valid_text(text.get()));
}

std::optional<std::int64_t> read_date(GMimeHeader* h) {
  if (!h) return std::nullopt;
  const char* raw = g_mime_header_get_raw_value(h);
  if (!raw) return std::nullopt;
  GDateTime* date = g_mime_utils_header_decode_date(date_with_spaced_zone(raw).c_str());
  if (!date) return std::nullopt;
  std::int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

std::vector<std::string> read_ids(GMimeHeader* h) {
  if (!h) return {};
  const char* raw = g_mime_header_get_raw_value(h);
  return raw ? parse_message_ids(raw) : std::vector<std::string>{};
}

std::optional<std::string> last_id(GMimeHeader* h) {
  std::vector<std::string> ids = read_ids(h);
  if (ids.empty()) return std::nullopt;
  return std::move(ids.back());
}

// The address fields together keep at most kMaxAddresses, the sender's first: the bounds count
// entries as GMime's parser reads them, but a field it refuses is read loosely and may give more.
void keep_address_ceiling(ParsedMessage& m) {
  size_t left = content_limits::kMaxAddresses;
  size_t dropped = 0;
  for (std::vector<Mailbox>* list : {&m.from, &m.sender, &m.reply_to, &m.to, &m.cc, &m.bcc}) {
    const size_t keep = std::min(left, list->size());
    dropped += list->size() - keep;
    list->resize(keep);
    left -= keep;
  }
  if (dropped > 0) {
    log_line("a message holds more than the reader keeps; left out: " + std::to_string(dropped) +
             " addresses past the first " + std::to_string(content_limits::kMaxAddresses));
  }
}

// One GMime parse of raw bytes. Holds the GMime objects for as long as the facade reads them.
struct GMimeParse {
  OptionsPtr options;
  GPtr<GMimeStream> stream;
  GPtr<GMimeMessage> message;
  std::vector<GMimeHeader*> headers;  // top level, in raw order

  // The raw text as GMime holds it (one copy of the input).
  std::string_view buffer() const {
    GByteArray* b = GMIME_STREAM_MEM(stream.get())->buffer;
    return {reinterpret_cast<const char*>(b->data), b->len};
  }
};

std::string_view strip_bom(std::string_view raw) {
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  return raw;
}

// Nothing when GMime refuses the bytes, or they hold no header field.
std::optional<GMimeParse> parse_bytes(std::string_view raw) {
  GMimeParse p;
  p.options = make_options();
  p.stream.reset(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(p.stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  p.message.reset(g_mime_parser_construct_message(parser.get(), p.options.get()));
  if (!p.message) return std::nullopt;
  p.headers = top_level_headers(p.message.get());
  if (p.headers.empty()) return std::nullopt;
  return p;
}

// Where every header field that GMime read begins: the message's, and those of each part below it.
void collect_header_starts(GMimeObject* object, std::vector<size_t>& out, int depth) {
  if (!object || depth > content_limits::kMaxMimeDepth) return;
  for (GMimeHeader* h : header_list(g_mime_object_get_header_list(object))) {
    const gint64 offset = g_mime_header_get_offset(h);
    if (offset >= 0) out.push_back(static_cast<size_t>(offset));
  }
  if (GMIME_IS_MESSAGE(object)) {
    collect_header_starts(g_mime_message_get_mime_part(GMIME_MESSAGE(object)), out, depth + 1);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    collect_header_starts(GMIME_OBJECT(g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))), out, depth + 1);
  } else if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      collect_header_starts(g_mime_multipart_get_part(multipart, i), out, depth + 1);
    }
  }
}

// Nothing when the bytes are not a message: GMime refuses them, or they hold no header field.
std::optional<GMimeParse> run_gmime(std::string_view raw) {
  ensure_gmime();
  raw = strip_bom(raw);
  if (raw.empty()) return std::nullopt;
  const std::optional<std::string> lined = with_line_ends_repaired(raw);
  if (lined) raw = *lined;
  // GMime drops such a line; with a blank line before it, it starts the body.
  const std::optional<std::string> repaired = with_body_after_headers(raw);
  if (repaired) raw = *repaired;
  const std::optional<std::string> flattened = with_structure_bounded(raw);
  if (flattened) raw = *flattened;
  std::optional<GMimeParse> p = parse_bytes(raw);
  if (!p || raw.find('\0') == std::string_view::npos) return p;
  // GMime ends a header value at a NUL; once it has shown where the fields are, read them again
  // with the NULs replaced.
  std::vector<size_t> starts;
  collect_header_starts(GMIME_OBJECT(p->message.get()), starts, 0);
  const std::optional<std::string> without_nuls = with_header_nuls_replaced(raw, std::move(starts));
  return without_nuls ? parse_bytes(*without_nuls) : std::move(p);
}

// Builds the part list and the three body lists from GMime's tree.
class PartWalker {
 public:
  PartWalker(const GMimeParse& parse, ParsedMessage& out) : parse_(parse), buffer_(parse.buffer()), out_(out) {}

  void walk_message_body(GMimeObject* body) {
    if (!body) return;
    if (GMIME_IS_MULTIPART(body)) {
      walk_children(GMIME_MULTIPART(body), 1, false, true, true);
    } else {
      Frame top{"", false, true, true, nullptr};
      leaf(body, 0, top);
    }
  }

 private:
  struct Frame {
    std::string subtype;  // of the container; empty at the top
    bool in_alternative;
    bool html_open;
    bool text_open;
    GMimeMultipart* container;
  };

  void walk_children(GMimeMultipart* mp, int depth, bool in_alternative, bool html_open, bool text_open) {
    if (depth > content_limits::kMaxMimeDepth) return;
    const std::string subtype =
        lower_text(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(GMIME_OBJECT(mp))));
    Frame frame{subtype, in_alternative || subtype == "alternative", html_open, text_open, mp};
    const size_t html_before = out_.html_body.size();
    const size_t text_before = out_.text_body.size();
    const int count = g_mime_multipart_get_count(mp);
    if (count == 0) {
      prologue_as_text(mp, frame);
      return;
    }
    for (int i = 0; i < count; ++i) {
      GMimeObject* child = g_mime_multipart_get_part(mp, i);
      if (GMIME_IS_MULTIPART(child)) {
        walk_children(GMIME_MULTIPART(child), depth + 1, frame.in_alternative, frame.html_open, frame.text_open);
      } else {
        leaf(child, i, frame);
      }
    }
    if (subtype == "alternative" && frame.html_open && frame.text_open) {
      const bool html_only = out_.text_body.size() == text_before && out_.html_body.size() != html_before;
      const bool text_only = out_.html_body.size() == html_before && out_.text_body.size() != text_before;
      if (html_only) {
        out_.text_body.insert(out_.text_body.end(), out_.html_body.begin() + static_cast<long>(html_before),
                              out_.html_body.end());
      }
      if (text_only) {
        out_.html_body.insert(out_.html_body.end(), out_.text_body.begin() + static_cast<long>(text_before),
                              out_.text_body.end());
      }
    }
  }

  void leaf(GMimeObject* obj, int position, Frame& frame) {
    const size_t idx = add_part(obj, frame.container);
    const MimePart& part = out_.parts[idx];
    const bool body_type = part.media_type == "text/plain" || part.media_type == "text/html";
    const bool is_body = part.disposition != "attachment" && !part.is_message && body_type &&
                         (position == 0 || (frame.subtype != "related" && part.file_name.empty()));
    if (!is_body) {
      out_.attachments.push_back(idx);
      return;
    }
    place_body_part(idx, frame);
  }

  void place_body_part(size_t idx, Frame& frame) {
    const bool plain = out_.parts[idx].kind == BodyKind::Text;
    if (frame.subtype == "alternative") {
      // A list that an enclosing branch closed takes nothing; the part stays reachable as a file.
      if (plain ? frame.text_open : frame.html_open) {
        (plain ? out_.text_body : out_.html_body).push_back(idx);
      } else {
        out_.attachments.push_back(idx);
      }
      return;
    }
    if (frame.in_alternative) {
      if (plain)
        frame.html_open = false;
      else
        frame.text_open = false;
    }
    if (frame.text_open) out_.text_body.push_back(idx);
    if (frame.html_open) out_.html_body.push_back(idx);
    if (!frame.text_open && !frame.html_open) out_.attachments.push_back(idx);
  }

  // A multipart whose boundary is missing: GMime finds no child and keeps the text as the prologue.
  void prologue_as_text(GMimeMultipart* mp, Frame& frame) {
    const char* prologue = g_mime_multipart_get_prologue(mp);
    if (!prologue || !*prologue) return;
    MimePart part;
    part.index = out_.parts.size();
    part.headers = collect_headers(header_list(g_mime_object_get_header_list(GMIME_OBJECT(mp))), options());
    part.mime = part.media_type = "text/plain";
    part.kind = BodyKind::Text;
    part.content = prologue;
    part.text = to_utf8(part.content, "");
    out_.parts.push_back(std::move(part));
    place_body_part(out_.parts.size() - 1, frame);
  }

  size_t add_part(GMimeObject* obj, GMimeMultipart* container) {
    MimePart part;
    part.index = out_.parts.size();
    GMimeHeaderList* list = g_mime_object_get_header_list(obj);
    part.headers = collect_headers(header_list(list), options());

    GMimeHeader* ct_header = last_header(list, "Content-Type");
    const char* ct_raw = ct_header ? g_mime_header_get_raw_value(ct_header) : nullptr;
    const std::string written = ct_raw ? content_type_text(ct_raw) : std::string();
    part.mime = written.empty() ? "application/octet-stream" : written;

    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (ct) {
      part.media_type = lower_text(g_mime_content_type_get_media_type(ct)) + "/" +
                        lower_text(g_mime_content_type_get_media_subtype(ct));
      part.charset = parameter(ct_header, g_mime_content_type_get_parameters(ct), "charset");
    } else {
      part.media_type = "text/plain";
    }
    // GMime reads a Content-Type that does not parse ("text", "text/", "") as
    // application/octet-stream; RFC 2045 section 5.2 reads it as plain text, in the charset given.
    if (ct_raw && part.media_type == "application/octet-stream" && written != part.media_type) {
      part.media_type = "text/plain";
      part.charset = parameter(ct_header, nullptr, "charset");
    }
    if (GMimeContentDisposition* cd = g_mime_object_get_content_disposition(obj)) {
      part.disposition = lower_text(g_mime_content_disposition_get_disposition(cd));
      part.file_name = parameter(last_header(list, "Content-Disposition"),
                                 g_mime_content_disposition_get_parameters(cd), "filename");
    }
    if (part.file_name.empty() && ct) {
      part.file_name = parameter(ct_header, g_mime_content_type_get_parameters(ct), "name");
    }
    if (GMimeHeader* cid = last_header(list, "Content-ID")) {
      const std::string value = valid_text(g_mime_header_get_value(cid));
      std::string_view id = trim_unicode(value);
      while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
      while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
      if (!id.empty()) part.content_id = std::string(id);
    }

    if (GMIME_IS_MESSAGE_PART(obj)) {
      part.is_message = true;
      part.content = nested_message_bytes(GMIME_MESSAGE_PART(obj), container);
    } else if (GMIME_IS_PART(obj)) {
      part.is_message = part.media_type == "message/rfc822" || part.media_type == "message/global";
      part.content = decoded_content(GMIME_PART(obj));
    }

    if (part.media_type == "text/plain") part.kind = BodyKind::Text;
    if (part.media_type == "text/html") part.kind = BodyKind::Html;
    if (part.kind != BodyKind::Other) {
      std::string charset = part.charset;
      if (charset.empty() && part.kind == BodyKind::Html) charset = html_meta_charset(part.content);
      part.text = to_utf8(part.content, charset);
    }
    out_.parts.push_back(std::move(part));
    return out_.parts.size() - 1;
  }

  GMimeParserOptions* options() const { return parse_.options.get(); }

  // A parameter of header `h` as GMime parsed it (`parsed`), or read again from the raw value when
  // GMime's reading is wrong there: encoded words to join, or a value that did not parse at all
  // (`parsed` null). Empty when there is none.
  std::string parameter(GMimeHeader* h, GMimeParamList* parsed, const char* name) const {
    const char* raw = h ? g_mime_header_get_raw_value(h) : nullptr;
    const std::optional<std::string> joined = raw ? join_encoded_words(raw) : std::nullopt;
    GPtr<GMimeParamList> reparsed;
    if (raw && (joined || !parsed)) {
      const std::string_view value = joined ? std::string_view(*joined) : std::string_view(raw);
      const size_t semicolon = value.find(';');
      const std::string params(semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1));
      reparsed.reset(g_mime_param_list_parse(options(), params.c_str()));
      parsed = reparsed.get();
    }
    GMimeParam* param = parsed ? g_mime_param_list_get_parameter(parsed, name) : nullptr;
    return param ? valid_text(g_mime_param_get_value(param)) : std::string();
  }

  // The raw bytes of a stream, taken straight from the input when the stream is a window on it.
  std::string_view stream_bytes(GMimeStream* s, std::string& holder) const {
    if (GMIME_IS_STREAM_MEM(s) && GMIME_STREAM_MEM(s)->buffer == GMIME_STREAM_MEM(parse_.stream.get())->buffer) {
      const auto size = static_cast<gint64>(buffer_.size());
      gint64 start = std::clamp<gint64>(s->bound_start, 0, size);
      gint64 end = s->bound_end < 0 ? size : std::clamp<gint64>(s->bound_end, start, size);
      return buffer_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    }
    g_mime_stream_reset(s);
    char buf[8192];
    ssize_t n;
    while ((n = g_mime_stream_read(s, buf, sizeof buf)) > 0) holder.append(buf, static_cast<size_t>(n));
    return holder;
  }

  std::string decoded_content(GMimePart* part) const {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GMimeStream* s = g_mime_data_wrapper_get_stream(wrapper);
    if (!s) return {};
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    std::string holder;
    std::string_view encoded = stream_bytes(s, holder);
    switch (encoding) {
      case GMIME_CONTENT_ENCODING_BASE64: return decode_base64(encoded);
      case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
        GMimeEncoding state;
        g_mime_encoding_init_decode(&state, encoding);
        std::string out(g_mime_encoding_outlen(&state, encoded.size()) + 64, '\0');
        size_t n = g_mime_encoding_step(&state, encoded.data(), encoded.size(), out.data());
        n += g_mime_encoding_flush(&state, "", 0, out.data() + n);
        out.resize(n);
        return out;
      }
      case GMIME_CONTENT_ENCODING_UUENCODE: {
        GPtr<GMimeStream> mem(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
        GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
        return std::string(reinterpret_cast<const char*>(b->data), b->len);
      }
      default: return std::string(encoded);
    }
  }

  // An attached message as it stands in the raw text: from its first header to the boundary line
  // that ends it (the line break before a boundary belongs to the boundary).
  std::string nested_message_bytes(GMimeMessagePart* mp, GMimeMultipart* container) const {
    GMimeMessage* nested = g_mime_message_part_get_message(mp);
    if (!nested) return {};
    std::vector<GMimeHeader*> headers = top_level_headers(nested);
    if (!headers.empty()) {
      const gint64 begin = g_mime_header_get_offset(headers.front());
      if (begin >= 0 && static_cast<size_t>(begin) < buffer_.size()) {
        size_t end = buffer_.size();
        const char* boundary = container ? g_mime_multipart_get_boundary(container) : nullptr;
        if (boundary && *boundary) {
          const std::string marker = std::string("\n--") + boundary;
          size_t at = buffer_.find(marker, static_cast<size_t>(begin));
          if (at != std::string_view::npos) {
            end = at;
            if (end > static_cast<size_t>(begin) && buffer_[end - 1] == '\r') --end;
          }
        }
        return std::string(buffer_.substr(static_cast<size_t>(begin), end - static_cast<size_t>(begin)));
      }
    }
    GString8 text(g_mime_object_to_string(GMIME_OBJECT(nested), nullptr));
    return text ? std::string(text.get()) : std::string();
  }

  const GMimeParse& parse_;
  std::string_view buffer_;
  ParsedMessage& out_;
};

}  // namespace

namespace mime_detail {

std::string decode_base64(std::string_view text) {
  GMimeEncoding state;
  g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_BASE64);
  std::string out(g_mime_encoding_outlen(&state, text.size()) + 64, '\0');
  size_t n = g_mime_encoding_step(&state, text.data(), text.size(), out.data());
  // `state` counts the characters of an unfinished group (-1 once "=" ended the data).
  const std::string_view padding = state.state == 2 ? "==" : state.state == 3 ? "=" : "";
  n += g_mime_encoding_step(&state, padding.data(), padding.size(), out.data() + n);
  n += g_mime_encoding_flush(&state, "", 0, out.data() + n);
  out.resize(n);
  return out;
}

}  // namespace mime_detail

std::optional<ParsedMessage> in_reader::parse_message(std::string_view raw) {
  std::optional<GMimeParse> parse = run_gmime(raw);
  if (!parse) return std::nullopt;
  const auto& h = parse->headers;
  GMimeParserOptions* options = parse->options.get();

  ParsedMessage m;
  m.headers = collect_headers(h, options);
  if (GMimeHeader* subject = last_of(h, "Subject")) m.subject = header_value(subject, options);
  m.from = read_addresses(last_of(h, "From"), options);
  m.to = read_addresses(last_of(h, "To"), options);
  m.cc = read_addresses(last_of(h, "Cc"), options);
  m.bcc = read_addresses(last_of(h, "Bcc"), options);
  m.reply_to = read_addresses(last_of(h, "Reply-To"), options);
  m.sender = read_addresses(last_of(h, "Sender"), options);
  keep_address_ceiling(m);
  m.date = read_date(last_of(h, "Date"));
  m.message_id = last_id(last_of(h, "Message-ID"));
  m.in_reply_to = read_ids(last_of(h, "In-Reply-To"));
  m.references = read_ids(last_of(h, "References"));

  PartWalker(*parse, m).walk_message_body(g_mime_message_get_mime_part(parse->message.get()));
  return m;
}

std::optional<std::string> in_reader::read_message_id(std::string_view raw) {
  raw = strip_bom(raw);
  // Only the header section matters; an empty line ends it.
  for (size_t i = raw.find('\n'); i != std::string_view::npos; i = raw.find('\n', i + 1)) {
    std::string_view rest = raw.substr(i + 1);
    if (rest.starts_with("\n") || rest.starts_with("\r\n") || rest.starts_with("\r\r\n")) {
      raw = raw.substr(0, i + 1);
      break;
    }
  }
  std::optional<GMimeParse> parse = run_gmime(raw);
  if (!parse) return std::nullopt;
  return last_id(last_of(parse->headers, "Message-ID"));
}

}  // namespace qs
