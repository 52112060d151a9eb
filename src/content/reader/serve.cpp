#include "content/reader/serve.hpp"

#include <vector>

#include "content/reader/in_reader.hpp"
#include "content/reader/lockdown.hpp"
#include "content/reader/wire.hpp"
#include "util/log.hpp"

namespace qs {

namespace {

// The log lines of the call being answered; they travel at the end of its answer.
std::vector<std::string> call_lines;

void keep_line(std::string_view text) noexcept {
  try {
    if (call_lines.size() < kReaderLogLines) call_lines.emplace_back(text.substr(0, kReaderLogLineBytes));
  } catch (...) {
    // Out of memory for a diagnostic: the line is lost, the answer is not.
  }
}

bool answer(WireIn& in, WireOut& out) {
  switch (static_cast<ReaderCall>(in.u8())) {
    case ReaderCall::Parse: {
      const std::optional<ParsedMessage> parsed = in_reader::parse_message(in.view());
      out.flag(parsed.has_value());
      if (parsed) put_parsed_message(out, *parsed);
      return true;
    }
    case ReaderCall::MessageId: out.optional_text(in_reader::read_message_id(in.view())); return true;
    case ReaderCall::HtmlText: {
      const std::string_view html = in.view();
      out.text(in_reader::html_to_text(html, static_cast<size_t>(in.u64())));
      return true;
    }
    case ReaderCall::Sanitize: {
      const std::string_view html = in.view();
      InlineImages images;
      get_inline_images(in, images);
      const bool compose = in.flag();
      std::optional<InlineBudget> budget;
      if (in.flag()) get_inline_budget(in, budget.emplace());
      out.text(in_reader::sanitize_html(html, std::move(images), compose, budget ? &*budget : nullptr));
      if (budget) put_inline_budget(out, *budget);
      return true;
    }
    case ReaderCall::RemoteCheck: out.flag(in_reader::refers_to_remote_pictures(in.view())); return true;
    case ReaderCall::RenderBody: {
      const bool is_html = in.flag();
      const std::string_view body = in.view();
      InlineImages images;
      get_inline_images(in, images);
      const auto mode = static_cast<RenderMode>(in.u8());
      const std::optional<std::string_view> html = is_html ? std::optional<std::string_view>(body) : std::nullopt;
      const in_reader::RenderedHtml r = in_reader::render_body_html(html, body, std::move(images), mode);
      out.text(r.html);
      out.flag(r.has_remote);
      out.flag(r.pictures_cut);
      return true;
    }
    case ReaderCall::OfficeText: {
      const std::string extension = in.text();
      const std::string_view zip = in.view();
      ZipBudget budget{static_cast<size_t>(in.u64())};
      out.optional_text(in_reader::office_text(extension, zip, budget));
      out.u64(budget.left);
      return true;
    }
    case ReaderCall::Probe: {
      const auto parent = static_cast<int>(in.u64());
      const auto descriptor = static_cast<int>(in.u64());
      const std::string file = in.text();
      const reader_lockdown::ProbeResult r = reader_lockdown::probe_lockdown(parent, descriptor, file);
      out.flag(r.socket_refused);
      out.flag(r.file_create_refused);
      out.flag(r.process_refused);
      out.flag(r.parent_descriptor_refused);
      out.flag(r.parent_proc_refused);
      out.flag(r.named_file_refused);
      out.flag(r.thread_refused);
      out.flag(r.out_of_band_refused);
      out.flag(r.pi_futex_refused);
      out.flag(r.other_affinity_refused);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> serve_reader_call(std::string_view request) {
  set_log_sink(keep_line);
  call_lines.clear();
  WireIn in(request);
  WireOut out;
  out.u8(static_cast<std::uint8_t>(ReaderStatus::Done));
  if (!answer(in, out) || !in.finished()) return std::nullopt;
  out.u64(call_lines.size());
  for (const std::string& line : call_lines) out.text(line);
  return out.take_frame();
}

}  // namespace qs
