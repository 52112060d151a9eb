// The program's side of the calls a reader answers (serve.cpp is the reader's side), each
// with what it falls back on when the reader fails: never a C parser in this process. Each reads
// an answer into values of its own and changes the caller's only once the whole call succeeded.
#include "content/reader/client.hpp"

#include "content/linear_reading.hpp"
#include "content/reader/pool.hpp"
#include "content/reader/wire.hpp"
#include "content/render.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

WireOut request(ReaderCall call) {
  WireOut out;
  out.u8(static_cast<std::uint8_t>(call));
  return out;
}

// The escaped text of a linear reading, lines kept: what stands for HTML no reader could read.
std::string stripped_html(std::string_view html) {
  return "<div style=\"white-space:pre-wrap\">" + escape_html(strip_tags_linearly(html)) + "</div>";
}

}  // namespace

std::optional<ParsedMessage> parse_message(std::string_view raw) {
  WireOut out = request(ReaderCall::Parse);
  out.text(raw);
  std::optional<ParsedMessage> parsed;
  if (call_reader("parse", out.take_frame(), raw.size(), [&](WireIn& in) {
        if (!in.flag()) return true;
        parsed.emplace();
        return get_parsed_message(in, *parsed);
      })) {
    return parsed;
  }
  ParsedMessage linear = read_header_section_linearly(raw);
  linear.read_failure = ReadFailure::Message;
  return linear;
}

std::optional<std::string> read_message_id(std::string_view raw) {
  // Only the header section matters; an empty line ends it.
  for (size_t i = raw.find('\n'); i != std::string_view::npos; i = raw.find('\n', i + 1)) {
    const std::string_view rest = raw.substr(i + 1);
    if (rest.starts_with("\n") || rest.starts_with("\r\n") || rest.starts_with("\r\r\n")) {
      raw = raw.substr(0, i + 1);
      break;
    }
  }
  WireOut out = request(ReaderCall::MessageId);
  out.text(raw);
  std::optional<std::string> id;
  if (call_reader("Message-ID", out.take_frame(), raw.size(), [&](WireIn& in) {
        id = in.optional_text();
        return in.ok();
      })) {
    return id;
  }
  return read_header_section_linearly(raw).message_id;
}

std::string html_to_text(std::string_view html, size_t max_bytes, bool* failed) {
  WireOut out = request(ReaderCall::HtmlText);
  out.text(html);
  out.u64(max_bytes);
  std::string text;
  if (call_reader("HTML to text", out.take_frame(), html.size(), [&](WireIn& in) {
        text = in.text();
        return in.ok() && text.size() <= max_bytes;
      })) {
    return text;
  }
  if (failed) *failed = true;
  return strip_tags_linearly(html, max_bytes);
}

std::string sanitize_html(std::string_view html, InlineImages inline_images, bool compose_mode, InlineBudget* budget) {
  WireOut out = request(ReaderCall::Sanitize);
  out.text(html);
  put_inline_images(out, inline_images);
  out.flag(compose_mode);
  out.flag(budget != nullptr);
  if (budget) put_inline_budget(out, *budget);
  std::string clean;
  InlineBudget answered;
  if (call_reader("sanitize", out.take_frame(), html.size(), [&](WireIn& in) {
        clean = in.text();
        return in.ok() && (!budget || get_answered_budget(in, inline_images, *budget, answered));
      })) {
    if (budget) *budget = std::move(answered);
    return clean;
  }
  return stripped_html(html);
}

bool refers_to_remote_pictures(std::string_view html) {
  WireOut out = request(ReaderCall::RemoteCheck);
  out.text(html);
  bool remote = false;
  // Unchecked counts as none: the page's own policy still blocks what was not allowed.
  const bool answered = call_reader("remote pictures", out.take_frame(), html.size(), [&](WireIn& in) {
    remote = in.flag();
    return in.ok();
  });
  return answered && remote;
}

std::optional<in_reader::RenderedHtml> render_body_in_reader(const std::optional<std::string_view>& html,
                                                             std::string_view text, const InlineImages& inline_images,
                                                             RenderMode mode) {
  WireOut out = request(ReaderCall::RenderBody);
  out.flag(html.has_value());
  out.text(html ? *html : text);
  put_inline_images(out, inline_images);
  out.u8(static_cast<std::uint8_t>(mode));
  in_reader::RenderedHtml rendered;
  if (!call_reader("render", out.take_frame(), html ? html->size() : text.size(), [&](WireIn& in) {
        rendered.html = in.text();
        rendered.has_remote = in.flag();
        rendered.pictures_cut = in.flag();
        return in.ok();
      })) {
    return std::nullopt;
  }
  return rendered;
}

std::optional<std::string> office_text_in_reader(std::string_view extension, std::string_view zip_bytes,
                                                 ZipBudget& budget) {
  WireOut out = request(ReaderCall::OfficeText);
  out.text(extension);
  out.text(zip_bytes);
  out.u64(budget.left);
  std::optional<std::string> text;
  std::uint64_t left = budget.left;
  // Counted by the bytes given to the reader: what it says it inflated is its own word.
  if (!call_reader("office text", out.take_frame(), zip_bytes.size(), [&](WireIn& in) {
        text = in.optional_text();
        left = in.u64();
        return in.ok() && left <= budget.left;
      })) {
    return std::nullopt;
  }
  budget.left = static_cast<std::size_t>(left);
  return text;
}

std::optional<reader_lockdown::ProbeResult> probe_reader_lockdown(int parent_pid, int parent_fd,
                                                                  const std::string& named_file) {
  WireOut out = request(ReaderCall::Probe);
  out.u64(static_cast<std::uint64_t>(parent_pid));
  out.u64(static_cast<std::uint64_t>(parent_fd));
  out.text(named_file);
  reader_lockdown::ProbeResult r;
  if (!call_reader("lockdown probe", out.take_frame(), 0, [&](WireIn& in) {
        r.socket_refused = in.flag();
        r.file_create_refused = in.flag();
        r.process_refused = in.flag();
        r.parent_descriptor_refused = in.flag();
        r.parent_proc_refused = in.flag();
        r.named_file_refused = in.flag();
        r.thread_refused = in.flag();
        r.out_of_band_refused = in.flag();
        r.pi_futex_refused = in.flag();
        r.other_affinity_refused = in.flag();
        return in.ok();
      })) {
    return std::nullopt;
  }
  return r;
}

}  // namespace qs
