#include "net/imap/response.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace qs::imap {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::string* FetchData::body() const {
  for (const auto& s : sections)
    if (s.section.empty() && !s.origin && s.data) return &*s.data;
  return nullptr;
}

const std::string* FetchData::header() const {
  for (const auto& s : sections) {
    if (!s.data || s.origin) continue;
    std::string_view sec = s.section;
    if (sec.size() >= 6 && iequals_ascii(sec.substr(0, 6), "HEADER")) return &*s.data;
  }
  return nullptr;
}

bool FetchData::header_is_nil() const {
  for (const auto& s : sections) {
    std::string_view sec = s.section;
    if (!s.data && !s.origin && sec.size() >= 6 && iequals_ascii(sec.substr(0, 6), "HEADER")) return true;
  }
  return false;
}

bool UidRanges::contains(std::uint32_t uid) const {
  for (const auto& [first, last] : ranges)
    if (uid >= first && uid <= last) return true;
  return false;
}

namespace {

// A non-zero decimal UID of up to ten digits at `text`'s start; `text` is moved past it.
std::optional<std::uint32_t> take_uid(std::string_view& text) {
  size_t n = 0;
  std::uint64_t v = 0;
  while (n < text.size() && n < 11 && is_digit(text[n])) v = v * 10 + static_cast<unsigned>(text[n++] - '0');
  if (n == 0 || n > 10 || v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  text.remove_prefix(n);
  return static_cast<std::uint32_t>(v);
}

// "1:3,7" (a range may go downwards); nullopt for anything else.
std::optional<UidRanges> read_uid_ranges(std::string_view text) {
  UidRanges out;
  for (;;) {
    std::optional<std::uint32_t> first = take_uid(text);
    if (!first) return std::nullopt;
    std::uint32_t last = *first;
    if (!text.empty() && text.front() == ':') {
      text.remove_prefix(1);
      std::optional<std::uint32_t> end = take_uid(text);
      if (!end) return std::nullopt;
      last = *end;
    }
    out.ranges.emplace_back(std::min(*first, last), std::max(*first, last));
    if (text.empty()) return out;
    if (text.front() != ',') return std::nullopt;
    text.remove_prefix(1);
  }
}

}  // namespace

std::optional<CopyUid> read_copyuid(const ResponseCode& code) {
  if (code.name != "COPYUID") return std::nullopt;
  std::string_view args = code.args;
  const size_t a = args.find(' ');
  const size_t b = a == std::string_view::npos ? a : args.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string_view validity = args.substr(0, a);
  std::optional<std::uint32_t> uidvalidity = take_uid(validity);
  std::optional<UidRanges> source = read_uid_ranges(args.substr(a + 1, b - a - 1));
  std::optional<UidRanges> dest = read_uid_ranges(args.substr(b + 1));
  if (!uidvalidity || !validity.empty() || !source || !dest) return std::nullopt;
  return CopyUid{*uidvalidity, std::move(*source), std::move(*dest)};
}

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_internal_date(std::string_view t) {
  size_t p = 0;
  auto digits = [&](size_t n) -> std::optional<int> {
    if (p + n > t.size()) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = t[p + i];
      if (!is_digit(c)) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    p += n;
    return v;
  };
  auto expect = [&](char c) {
    if (p < t.size() && t[p] == c) {
      ++p;
      return true;
    }
    return false;
  };
  while (p < t.size() && t[p] == ' ') ++p;
  // The day has one or two digits ("date-day-fixed" pads with a blank, skipped above).
  std::optional<int> day;
  if (p + 1 < t.size() && is_digit(t[p + 1])) {
    day = digits(2);
  } else {
    day = digits(1);
  }
  if (!day || !expect('-') || p + 3 > t.size()) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (iequals_ascii(t.substr(p, 3), kMonths[i])) month = i + 1;
  if (month == 0) return std::nullopt;
  p += 3;
  if (!expect('-')) return std::nullopt;
  auto year = digits(4);
  if (!year || !expect(' ')) return std::nullopt;
  auto hh = digits(2);
  if (!hh || !expect(':')) return std::nullopt;
  auto mm = digits(2);
  if (!mm || !expect(':')) return std::nullopt;
  auto ss = digits(2);
  if (!ss || !expect(' ') || p >= t.size()) return std::nullopt;
  char sign = t[p++];
  if (sign != '+' && sign != '-') return std::nullopt;
  auto zh = digits(2);
  auto zm = digits(2);
  if (!zh || !zm || p != t.size()) return std::nullopt;
  if (*day < 1 || *day > 31 || *hh > 23 || *mm > 59 || *ss > 60 || *zm > 59) return std::nullopt;
  std::int64_t local = days_from_civil(*year, month, static_cast<unsigned>(*day)) * 86400 + *hh * 3600 + *mm * 60 + *ss;
  std::int64_t offset = (*zh * 3600 + *zm * 60) * (sign == '+' ? 1 : -1);
  return local - offset;
}

}  // namespace qs::imap
