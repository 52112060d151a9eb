// The pass before GMime that bounds what a stranger's message makes GMime and the facade build
// (mime_internal.hpp, with_structure_bounded). GMime keeps an object of a few hundred bytes for
// every header field, part and address, and recurses on nested groups; a message of tiny ones
// costs many times its size. This pass reads the structure as GMime's parser will, so what it
// leaves out is whole (a field, a part from its boundary line to the next, the end of an address
// list) and GMime reads what is kept as it would have read it.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/limits.hpp"
#include "content/mime_internal.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs::mime_detail {

namespace {

constexpr size_t npos = std::string_view::npos;

// The fields GMime reads as address lists when it builds a message.
bool is_address_field(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "From",        "Sender",        "Reply-To",        "To",        "Cc",        "Bcc",
      "Resent-From", "Resent-Sender", "Resent-Reply-To", "Resent-To", "Resent-Cc", "Resent-Bcc"};
  for (std::string_view n : kNames) {
    if (iequals_ascii(n, name)) return true;
  }
  return false;
}

// The field name as GMime's parser takes it: no space or control character in it, white space
// allowed before the colon, empty when the line starts with the colon. Nothing for a line GMime
// ignores.
std::optional<std::string_view> gmime_field_name(std::string_view line) {
  size_t i = 0;
  for (; i < line.size() && line[i] != ':'; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c == 0x7F) break;
  }
  const std::string_view name = line.substr(0, i);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || line[i] != ':') return std::nullopt;
  return name;
}

// Whether the character before text[at] (white space aside, not before `begin`) is "@".
bool follows_at(std::string_view text, size_t begin, size_t at) {
  while (at > begin && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\r' || text[at - 1] == '\n'))
    --at;
  return at > begin && text[at - 1] == '@';
}

// Flattens the groups of one address field value, text[begin, end), in place (`edited` is the
// raw text's copy, made on the first change; with none it only counts), and counts its addresses
// into `addresses`: entries that hold more than white space and comments. Quoted strings, comments
// and angle addresses are skipped whole, so a colon inside them opens nothing. Returns where the
// entry that takes the count past `max_addresses` begins (at the separator before it), npos when
// none does.
size_t flatten_groups(std::string_view text, size_t begin, size_t end, std::optional<std::string>* edited,
                      size_t& addresses, size_t max_addresses) {
  int depth = 0;          // groups open and kept
  size_t flat = 0;        // groups open past the ceiling, flattened
  size_t phrase = begin;  // where the words before a colon begin
  size_t entry = begin;   // where the current entry begins (its separator)
  bool entry_has_text = false;
  size_t cut = npos;
  auto edit = [&](size_t at, char c) {
    if (!edited) return;
    if (!*edited) edited->emplace(text);
    (**edited)[at] = c;
  };
  auto end_entry = [&](size_t at) {
    if (entry_has_text && ++addresses > max_addresses && cut == npos) cut = entry;
    entry = at;
    entry_has_text = false;
  };
  // Where GMime reads on after an entry it gives up on: the next comma, or in a group the next
  // semicolon, whatever quotes or comments come between.
  auto before_separator = [&](size_t i) {
    while (i + 1 < end && text[i + 1] != ',' && (text[i + 1] != ';' || depth + flat == 0)) ++i;
    return i;
  };
  // The next `c` at or after `from` (`end` when none); `found` keeps the last answer, so a field of
  // openings without their closer is searched once.
  size_t angle = npos, bracket = npos;
  bool unclosed_comment = false;
  auto next_of = [&](char c, size_t from, size_t& found) {
    if (found == npos || found < from) {
      found = text.substr(0, end).find(c, from);
      if (found == npos) found = end;
    }
    return found;
  };
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '"') {
      entry_has_text = true;
      for (++i; i < end && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '(') {
      const size_t open = i;
      int nesting = 0;
      for (i = unclosed_comment ? end : i; i < end; ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '(') {
          ++nesting;
        } else if (text[i] == ')' && --nesting == 0) {
          break;
        }
      }
      if (i >= end) {  // a comment that never closes; later ones are read so too
        unclosed_comment = true;
        i = before_separator(open);
      }
    } else if (c == '<') {
      entry_has_text = true;
      const size_t close = next_of('>', i, angle);
      i = close < end ? close : before_separator(i);
      phrase = i + 1;
    } else if (c == '[') {
      // After "@" a domain literal, whose colons and semicolons are its own. Elsewhere GMime gives
      // up on the entry, so nothing up to the next separator opens a group.
      entry_has_text = true;
      const size_t close = follows_at(text, begin, i) ? next_of(']', i, bracket) : end;
      i = close < end ? close : before_separator(i);
    } else if (c == ',') {
      end_entry(i);
      phrase = i + 1;
    } else if (c == ':') {
      // The words before it name a group; its members are the entries.
      entry_has_text = false;
      entry = i;
      if (depth < content_limits::kMaxAddressGroupDepth) {
        ++depth;
      } else {
        for (size_t k = phrase; k <= i; ++k) {
          if (text[k] != '\r' && text[k] != '\n') edit(k, ' ');
        }
        ++flat;
      }
      phrase = i + 1;
    } else if (c == ';') {
      end_entry(i);
      if (flat > 0) {
        edit(i, ',');
        --flat;
      } else if (depth > 0) {
        --depth;
      }
      phrase = i + 1;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      entry_has_text = true;
    }
  }
  end_entry(end);
  // GMime reads on from the next comma inside quotes and comments when an entry does not parse,
  // so it may nest groups this reading does not see; it can nest no deeper than the colons allow.
  size_t colons = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == ':' && ++colons > content_limits::kMaxAddressFieldColons) edit(i, ' ');
  }
  return cut;
}

// What a header section makes of the text after it, as GMime's parser decides it: from the
// section's last Content-Type, or when it has none (or one that does not parse) from its parent.
struct EntityType {
  enum class Kind : std::uint8_t { Leaf, Multipart, Message };
  Kind kind = Kind::Leaf;
  std::optional<std::string> boundary;  // of a multipart; none when it has no boundary parameter
  bool digest = false;                  // multipart/digest, whose parts are messages by default
};

EntityType entity_type(const std::optional<std::string>& value, bool in_digest) {
  EntityType t;
  if (in_digest) t.kind = EntityType::Kind::Message;
  if (!value) return t;
  // Read as GMime gets it, its broken encoded words past the ceiling disarmed: GMime's parameter
  // decoder costs their square.
  std::optional<std::string> disarmed;
  disarm_broken_words(*value, 0, value->size(), disarmed);
  GMimeContentType* ct = g_mime_content_type_parse(nullptr, (disarmed ? *disarmed : *value).c_str());
  if (!ct) return t;
  const std::string type = to_lower_ascii(g_mime_content_type_get_media_type(ct));
  const std::string subtype = to_lower_ascii(g_mime_content_type_get_media_subtype(ct));
  // GMime gives application/octet-stream for a value that does not parse; its parser then uses the
  // default.
  const bool parsed =
      type + "/" + subtype != "application/octet-stream" || content_type_text(*value) == "application/octet-stream";
  if (parsed) {
    t.kind = EntityType::Kind::Leaf;
    if (type == "multipart") {
      t.kind = EntityType::Kind::Multipart;
      if (const char* b = g_mime_content_type_get_parameter(ct, "boundary")) t.boundary = b;
      t.digest = subtype == "digest";
    } else if (type == "message" &&
               (subtype == "rfc822" || subtype == "rfc2822" || subtype == "news" || subtype == "global")) {
      t.kind = EntityType::Kind::Message;
    }
  }
  g_object_unref(ct);
  return t;
}

class StructureBounds {
 public:
  explicit StructureBounds(std::string_view raw) : raw_(raw) {}

  std::optional<std::string> run() {
    begin_section(0, false);
    size_t pos = 0;
    while (pos < raw_.size()) pos = mode_ == Mode::Header ? header_line(pos) : body_line(pos);
    end_drop(raw_.size());
    if (ranges_.empty()) return std::move(edited_);
    log_left_out();
    const std::string_view base = edited_ ? std::string_view(*edited_) : raw_;
    std::string out;
    out.reserve(base.size());
    size_t copied = 0;
    for (const Range& r : ranges_) {
      out.append(base.substr(copied, r.begin - copied));
      copied = r.end;
    }
    out.append(base.substr(copied));
    return out;
  }

 private:
  // Header: a header section GMime reads. Body: the content of a part, or a multipart's text
  // before, between and after its parts; GMime reads no field there, so nothing in it is touched
  // (a quoted "-----Original Message-----" and the fields under it are text). Dropping: a part
  // being left out, up to the next boundary line of the multiparts around it.
  enum class Mode : std::uint8_t { Header, Body, Dropping };

  struct Container {
    std::string delimiter;  // "--" and the boundary; empty for an attached message
    bool digest = false;
  };
  struct Boundary {
    size_t level;  // in stack_
    bool close;
  };
  struct Range {
    size_t begin, end;
  };

  size_t line_end(size_t pos) const {
    const size_t eol = raw_.find('\n', pos);
    return eol == npos ? raw_.size() : eol;
  }

  std::string_view line_at(size_t pos) const {
    std::string_view line = raw_.substr(pos, line_end(pos) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  // The end of the field that starts at `pos`: the line feed of its last continuation line.
  size_t field_end(size_t pos) const {
    size_t end = line_end(pos);
    while (end + 1 < raw_.size() && (raw_[end + 1] == ' ' || raw_[end + 1] == '\t')) end = line_end(end + 1);
    return end;
  }

  // A boundary line of an open multipart, innermost first and the close delimiter before the
  // other, as GMime checks them; white space may follow.
  std::optional<Boundary> boundary_of(std::string_view line) const {
    if (!line.starts_with("--")) return std::nullopt;
    auto matches = [&](std::string_view delimiter, bool close) {
      if (!line.starts_with(delimiter)) return false;
      std::string_view rest = line.substr(delimiter.size());
      if (close) {
        if (!rest.starts_with("--")) return false;
        rest.remove_prefix(2);
      }
      return rest.find_first_not_of(" \t") == npos;
    };
    for (size_t k = stack_.size(); k-- > 0;) {
      const std::string& d = stack_[k].delimiter;
      if (d.empty()) continue;
      if (matches(d, true)) return Boundary{k, true};
      if (matches(d, false)) return Boundary{k, false};
    }
    return std::nullopt;
  }

  size_t header_line(size_t pos) {
    const size_t eol = line_end(pos);
    const size_t next = eol == raw_.size() ? eol : eol + 1;
    const std::string_view line = line_at(pos);
    if (line.empty()) {
      end_section(next);
      return next;
    }
    // GMime ends a header at a boundary line of the multiparts around it; what the header opened
    // is then empty, and the line is read as a boundary again.
    if (boundary_of(line)) {
      end_section(pos);
      return pos;
    }
    if (line[0] == ' ' || line[0] == '\t') return next;  // continues a field GMime ignored
    // GMime skips a line that is no field and reads on to the blank line.
    const size_t end = field_end(pos);
    const size_t after = end == raw_.size() ? end : end + 1;
    const std::optional<std::string_view> name = gmime_field_name(line);
    if (!name) return after;
    if (++fields_ > content_limits::kMaxHeaderFields) {
      add_range(pos, after);
      return after;
    }
    bound_field(pos, end, *name);
    // The last Content-Type is the one GMime uses.
    if (iequals_ascii(*name, "Content-Type")) {
      type_.emplace();
      for (char c : raw_.substr(pos, end - pos).substr(line.find(':') + 1)) {
        if (c != '\r' && c != '\n') *type_ += c;
      }
    }
    return after;
  }

  size_t body_line(size_t pos) {
    const size_t eol = line_end(pos);
    const size_t next = eol == raw_.size() ? eol : eol + 1;
    if (const std::optional<Boundary> b = boundary_of(line_at(pos))) boundary_line(*b, pos);
    return next;
  }

  // Groups and broken encoded words in every field; in the address fields, the addresses counted
  // and what GMime's address parser reads of them.
  void bound_field(size_t pos, size_t end, std::string_view name) {
    disarm_broken_words(raw_, pos, end, edited_);
    if (!is_address_field(name)) return;
    const size_t value_at = pos + raw_.substr(pos).find(':') + 1;
    const size_t counted_before = addresses_;
    size_t cut = flatten_groups(raw_, value_at, end, &edited_, addresses_, content_limits::kMaxAddresses);
    // Read as GMime will get it: colons and groups flattened, the addresses past the count gone.
    const size_t value_end = std::min(cut, end > value_at && raw_[end - 1] == '\r' ? end - 1 : end);
    const size_t own = content_limits::kAddressFieldReadsPerByte * (value_end - value_at);
    size_t reads = 0;
    const size_t read_cut = address_list_read_cut(edited_ ? std::string_view(*edited_) : raw_, value_at, value_end,
                                                  own + extra_reads_, reads);
    extra_reads_ -= reads > own ? reads - own : 0;
    if (read_cut != npos) {
      ++fields_read_cut_;
      cut = read_cut;
      // Only what is kept counts toward the message's addresses.
      addresses_ = counted_before;
      flatten_groups(raw_, value_at, cut, nullptr, addresses_, npos);
    }
    if (cut != npos) add_range(cut, end > cut && raw_[end - 1] == '\r' ? end - 1 : end);
  }

  void boundary_line(Boundary b, size_t pos) {
    end_drop(pos);
    stack_.resize(b.level + 1);  // a boundary of an outer multipart ends the inner ones
    if (b.close) {
      stack_.pop_back();
      mode_ = Mode::Body;
      return;
    }
    begin_section(pos, stack_.back().digest);
  }

  // The message, a part (from its boundary line at `opened_at`) or an attached message (from its
  // first header line).
  void begin_section(size_t opened_at, bool in_digest) {
    opened_at_ = opened_at;
    in_digest_ = in_digest;
    type_.reset();
    if (++parts_ > content_limits::kMaxMimeParts) {
      ++parts_left_out_;
      start_drop(opened_at);
      return;
    }
    mode_ = Mode::Header;
  }

  // The header section ends; `next` is where its content starts.
  void end_section(size_t next) {
    mode_ = Mode::Body;
    const EntityType t = entity_type(type_, in_digest_);
    if (t.kind == EntityType::Kind::Leaf) return;
    if (t.kind == EntityType::Kind::Multipart && !t.boundary) return;  // GMime reads it all as text
    if (stack_.size() >= static_cast<size_t>(content_limits::kMaxMimeDepth)) {
      ++too_deep_;
      start_drop(opened_at_);
      return;
    }
    if (t.kind == EntityType::Kind::Multipart) {
      stack_.push_back({"--" + *t.boundary, t.digest});
      return;
    }
    stack_.push_back({});
    // An attached message whose first line is a boundary is empty.
    if (next < raw_.size() && boundary_of(line_at(next))) return;
    begin_section(next, false);
  }

  // Leaves out everything from `from` to the next boundary line of the multiparts still open.
  void start_drop(size_t from) {
    while (!ranges_.empty() && ranges_.back().begin >= from) ranges_.pop_back();
    if (!ranges_.empty() && ranges_.back().end > from) ranges_.back().end = from;
    drop_from_ = from;
    mode_ = Mode::Dropping;
  }

  void end_drop(size_t at) {
    if (mode_ != Mode::Dropping) return;
    add_range(drop_from_, at);
    mode_ = Mode::Body;
  }

  void add_range(size_t begin, size_t end) {
    if (begin >= end) return;
    if (!ranges_.empty() && ranges_.back().end >= begin) {
      ranges_.back().end = std::max(ranges_.back().end, end);
      return;
    }
    ranges_.push_back({begin, end});
  }

  void log_left_out() const {
    std::string what;
    auto add = [&](size_t count, std::string_view text) {
      if (count == 0) return;
      if (!what.empty()) what += ", ";
      what += std::to_string(count);
      what += text;
    };
    const size_t fields = content_limits::kMaxHeaderFields;
    const size_t addresses = content_limits::kMaxAddresses;
    add(fields_ > fields ? fields_ - fields : 0,
        " header fields past the first " + std::to_string(content_limits::kMaxHeaderFields));
    add(parts_left_out_, " parts past the first " + std::to_string(content_limits::kMaxMimeParts));
    add(too_deep_, " containers nested deeper than " + std::to_string(content_limits::kMaxMimeDepth));
    add(addresses_ > addresses ? addresses_ - addresses : 0,
        " addresses past the first " + std::to_string(content_limits::kMaxAddresses));
    add(fields_read_cut_, " address field ends that GMime's address parser would read over and over");
    log_line("a message holds more than the reader keeps; left out: " + what);
  }

  std::string_view raw_;
  std::optional<std::string> edited_;  // raw_ with groups and encoded words disarmed in place
  std::vector<Range> ranges_;          // of raw_ (and edited_) to leave out, in order
  std::vector<Container> stack_;       // the multiparts and attached messages open, outermost first
  Mode mode_ = Mode::Header;
  // The header section being read.
  size_t opened_at_ = 0;
  bool in_digest_ = false;
  std::optional<std::string> type_;  // its last Content-Type value, unfolded
  size_t drop_from_ = 0;
  size_t fields_ = 0, parts_ = 0, addresses_ = 0;
  size_t parts_left_out_ = 0, too_deep_ = 0, fields_read_cut_ = 0;
  size_t extra_reads_ = content_limits::kAddressReadsExtra;  // left for address fields read over
};

}  // namespace

std::optional<std::string> with_structure_bounded(std::string_view raw) { return StructureBounds(raw).run(); }

}  // namespace qs::mime_detail
