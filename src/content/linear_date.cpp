// Our own RFC 5322 date reader, for header sections read without GMime.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/linear_reading.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value with comments (nested, with escapes) made spaces, cut into words at white space and
// commas.
std::vector<std::string_view> date_words(std::string_view value, std::string& cleaned) {
  cleaned.reserve(value.size());
  int depth = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth > 0 && c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      cleaned += c == ',' || c == '\t' || c == '\r' || c == '\n' ? ' ' : c;
      continue;
    }
    cleaned += ' ';
  }
  std::vector<std::string_view> words;
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return words;
}

// A number of min_len to max_len digits that makes up all of `text`.
std::optional<int> number(std::string_view text, size_t min_len, size_t max_len) {
  if (text.size() < min_len || text.size() > max_len) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool starts_with_name(std::string_view word, std::string_view name) {
  return word.size() >= 3 && iequals_ascii(word.substr(0, 3), name);
}

std::optional<int> month_number(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (starts_with_name(word, kMonths[m])) return static_cast<int>(m) + 1;
  }
  return std::nullopt;
}

bool is_day_name(std::string_view word) {
  for (std::string_view d : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
    if (starts_with_name(word, d)) return true;
  }
  return false;
}

// Obsolete years as RFC 5322 §4.3 reads them: two digits below 50 are 20xx, other two- and
// three-digit years count from 1900.
std::optional<int> year_number(std::string_view word) {
  const std::optional<int> y = number(word, 2, 4);
  if (!y) return std::nullopt;
  if (word.size() == 2) return *y < 50 ? 2000 + *y : 1900 + *y;
  if (word.size() == 3) return 1900 + *y;
  return *y;
}

// The zone's offset east of UTC in minutes. Unknown names (military letters included) are
// "-0000" in RFC 5322: the time is UTC.
std::optional<int> zone_minutes(std::string_view zone) {
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
    const std::optional<int> hhmm = number(zone.substr(1), 4, 4);
    if (!hhmm || *hhmm % 100 >= 60) return std::nullopt;
    const int minutes = *hhmm / 100 * 60 + *hhmm % 100;
    return zone[0] == '-' ? -minutes : minutes;
  }
  for (char c : zone) {
    if (!is_letter(c)) return std::nullopt;
  }
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 8> kZones = {
      {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}}};
  for (const Named& z : kZones) {
    if (iequals_ascii(zone, z.name)) return z.hours * 60;
  }
  return 0;
}

struct TimeOfDay {
  int seconds = 0;        // since midnight
  std::string_view zone;  // written straight after the time ("10:00:00+0000"), else empty
};

std::optional<TimeOfDay> time_of_day(std::string_view word) {
  size_t end = 0;
  while (end < word.size() && (is_digit(word[end]) || word[end] == ':')) ++end;
  const std::string_view hms = word.substr(0, end);
  const size_t c1 = hms.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const size_t c2 = hms.find(':', c1 + 1);
  const std::optional<int> h = number(hms.substr(0, c1), 1, 2);
  const std::optional<int> m = number(hms.substr(c1 + 1, c2 == std::string_view::npos ? c2 : c2 - c1 - 1), 2, 2);
  const std::optional<int> s = c2 == std::string_view::npos ? 0 : number(hms.substr(c2 + 1), 2, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return TimeOfDay{*h * 3600 + *m * 60 + *s, word.substr(end)};
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (year >= 0).
std::int64_t days_from_civil(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return std::int64_t{era} * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::int64_t> read_rfc5322_date(std::string_view value) {
  std::string cleaned;
  const std::vector<std::string_view> words = date_words(value, cleaned);
  size_t w = 0;
  if (w < words.size() && is_day_name(words[w])) ++w;
  if (words.size() < w + 4) return std::nullopt;
  const std::optional<int> day = number(words[w], 1, 2);
  const std::optional<int> month = month_number(words[w + 1]);
  const std::optional<int> year = year_number(words[w + 2]);
  const std::optional<TimeOfDay> time = time_of_day(words[w + 3]);
  if (!day || !month || !year || !time || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  std::string_view zone = time->zone;
  if (zone.empty() && words.size() > w + 4) zone = words[w + 4];
  const std::optional<int> offset = zone.empty() ? 0 : zone_minutes(zone);
  if (!offset) return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400 + time->seconds - std::int64_t{*offset} * 60;
}

}  // namespace qs
