// The text pieces of a prepared draft: subjects, the quote date, sender and escaping, and the
// quote and forward blocks.
#include <time.h>

#include <cstdio>

#include "content/address_list.hpp"
#include "content/reply.hpp"
#include "content/unicode_lower.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::string_view kQuoteStart = "<div><br></div><div><br></div><div>On ";
constexpr std::string_view kQuoteBlockquote =
    " wrote:</div><blockquote type=\"cite\" "
    "style=\"margin:0 0 0 0.8ex;border-left:2px solid #d8cfc4;padding-left:1.2ex\">";
constexpr std::string_view kQuoteEnd = "</blockquote><div><br></div>";

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The calendar the dates are written in spans the years -262144 to 262143.
constexpr std::int64_t kFirstDay = days_from_civil(-262144, 1, 1);
constexpr std::int64_t kLastDay = days_from_civil(262143, 12, 31);

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Four digits for the years 0 to 9999; a sign and at least four digits outside them.
std::string format_year(std::int64_t year) {
  char buf[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld", year < 0 ? '-' : '+', static_cast<long long>(year < 0 ? -year : year));
  }
  return buf;
}

bool starts_with_lowered(std::string_view text, std::string_view prefix) {
  // Each character lower-cases to at least one byte, so the first prefix.size() characters decide.
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < prefix.size()) {
    next_code_point(text, i);
    ++chars;
  }
  return lower_unicode(text.substr(0, i)).starts_with(prefix);
}

}  // namespace

ComposeMode compose_mode_from_text(std::string_view mode) {
  if (mode == "new") return ComposeMode::NewMessage;
  if (mode == "reply_all") return ComposeMode::ReplyAll;
  if (mode == "forward") return ComposeMode::Forward;
  if (mode == "draft") return ComposeMode::Draft;
  return ComposeMode::Reply;
}

std::string strip_subject_prefixes(std::string_view subject, std::span<const std::string_view> prefixes) {
  std::string_view rest = trim_unicode(subject);
  for (;;) {
    const std::string_view* found = nullptr;
    for (const std::string_view& p : prefixes) {
      if (starts_with_lowered(rest, p)) {
        found = &p;
        break;
      }
    }
    if (!found) return std::string(rest);
    rest = trim_start_white_space(rest.substr(std::min(found->size(), rest.size())));
  }
}

std::string trimmed_subject(const ParsedMessage& message) {
  return std::string(trim_unicode(message.subject.value_or("")));
}

std::string reply_subject(std::string_view subject) { return "Re: " + strip_subject_prefixes(subject, kReplyPrefixes); }

std::string forward_subject(std::string_view subject) {
  return "Fwd: " + strip_subject_prefixes(subject, kForwardPrefixes);
}

std::string format_quote_date(std::int64_t unix_seconds) {
  const std::int64_t day = floor_div(unix_seconds, 86400);
  if (day < kFirstDay || day > kLastDay) return "";
  // The computer's zone may have changed since the last call.
  ::tzset();
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return "";
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %s at %02d:%02d", kWeekdays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                format_year(static_cast<std::int64_t>(tm.tm_year) + 1900).c_str(), tm.tm_hour, tm.tm_min);
  return buf;
}

std::string format_mailbox(const Mailbox& mailbox) {
  if (mailbox.name.empty()) return mailbox.addr;
  return mailbox.name + " <" + mailbox.addr + ">";
}

std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string start_forward_block() { return std::string(kForwardBlockStart); }

std::string reply_quote_html(std::int64_t date, const std::vector<Mailbox>& from, std::string_view message_html) {
  const std::string when = escape_html_text(format_quote_date(date));
  const std::string sender = from.empty() ? std::string() : escape_html_text(format_mailbox(from.front()));
  std::string out;
  out.reserve(kQuoteStart.size() + when.size() + sender.size() + kQuoteBlockquote.size() + message_html.size() +
              kQuoteEnd.size() + 2);
  out += kQuoteStart;
  out += when;
  out += ", ";
  out += sender;
  out += kQuoteBlockquote;
  out += message_html;
  out += kQuoteEnd;
  return out;
}

std::string forward_html(const ParsedMessage& message, std::string_view subject, std::int64_t date,
                         std::string_view message_html) {
  std::string out = start_forward_block();
  out += "From: " + escape_html_text(format_address_list(message.from)) + "<br>";
  out += "Date: " + escape_html_text(format_quote_date(date)) + "<br>";
  out += "Subject: " + escape_html_text(subject) + "<br>";
  out += "To: " + escape_html_text(format_address_list(message.to));
  if (!message.cc.empty()) out += "<br>Cc: " + escape_html_text(format_address_list(message.cc));
  out += kForwardBlockEnd;
  out.reserve(out.size() + message_html.size());
  out += message_html;
  return out;
}

}  // namespace qs
