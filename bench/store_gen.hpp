// Generator of a realistic mail store for the store benchmarks: deterministic raw RFC 822 messages
// (senders, subjects, plain and HTML bodies, 20 % with attachments, 2 KB to 200 KB) and the layout
// of accounts and folders they are stored into. Header-only so every benchmark program can use it.
// Single-threaded; the caller owns the connection.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace qs::bench {

class MessageGen {
 public:
  explicit MessageGen(std::uint64_t seed) : rng_(seed) {}

  struct Generated {
    std::string raw;
    std::int64_t date = 0;
    bool seen = true;
    bool flagged = false;
    bool answered = false;
    bool has_attachment = false;
  };

  // One message dated within the five years before `now`.
  Generated next(std::int64_t now) {
    return next_dated(now - static_cast<std::int64_t>(uniform(0, 5.0 * 365 * 86400)));
  }

  // One message dated `date`, give or take up to `jitter` seconds (senders' clocks and delays).
  Generated next_dated(std::int64_t date, double jitter = 0) {
    Generated g;
    g.date = date + static_cast<std::int64_t>(uniform(-jitter, jitter));
    g.seen = chance(0.9);
    g.flagged = chance(0.05);
    g.answered = chance(0.1);
    g.has_attachment = chance(0.2);
    // Sizes are log-uniform: most mail is small, a few messages are large.
    const double lo = g.has_attachment ? std::log(20e3) : std::log(2e3);
    const double hi = g.has_attachment ? std::log(200e3) : std::log(40e3);
    const size_t target = static_cast<size_t>(std::exp(uniform(lo, hi)));
    g.raw = build(g.date, target, g.has_attachment);
    return g;
  }

 private:
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return uniform(0, 1) < p; }
  template <size_t N>
  std::string_view any(const std::array<std::string_view, N>& a) {
    return a[pick(N)];
  }

  static constexpr std::array<std::string_view, 24> kFirst = {
      "Anna",  "Ben",  "Chloé", "David", "Elif", "Farid", "Grace", "Hiro",  "Ines", "Jonas",  "Kofi", "Lena",
      "Marta", "Nils", "Olga",  "Pedro", "Qiu",  "Rosa",  "Sven",  "Tariq", "Uma",  "Victor", "Wen",  "Zoë"};
  static constexpr std::array<std::string_view, 20> kLast = {
      "Andersen", "Bauer",     "Costa",  "Dubois",   "Eriksen", "Fischer", "García", "Hansen",  "Ivanova", "Jensen",
      "Kowalski", "Lindqvist", "Müller", "Nakamura", "O'Brien", "Petrov",  "Rossi",  "Schmidt", "Tanaka",  "Weber"};
  static constexpr std::array<std::string_view, 10> kDomains = {
      "example.com",  "mail.example.org", "example.net",     "corp.example", "uni.example.edu",
      "shop.example", "news.example.com", "team.example.io", "bank.example", "travel.example"};
  static constexpr std::array<std::string_view, 16> kTopics = {"quarterly report",
                                                               "invoice 2024-0193",
                                                               "team offsite",
                                                               "project Falcon",
                                                               "your order has shipped",
                                                               "meeting notes",
                                                               "budget review",
                                                               "newsletter: ten ideas for spring",
                                                               "password reset",
                                                               "flight booking",
                                                               "contract draft",
                                                               "holiday plans",
                                                               "server maintenance window",
                                                               "lunch on Friday?",
                                                               "design review",
                                                               "weekly digest"};
  static constexpr std::array<std::string_view, 6> kPrefixes = {"", "", "", "Re: ", "Fwd: ", "Re: Re: "};
  static constexpr std::array<std::string_view, 40> kWords = {
      "the",    "report",   "attached", "please",   "review", "before",  "meeting", "we",       "should", "discuss",
      "budget", "numbers",  "project",  "timeline", "thanks", "regards", "update",  "customer", "order",  "will",
      "arrive", "tomorrow", "morning",  "schedule", "change", "server",  "release", "notes",    "draft",  "contract",
      "signed", "invoice",  "payment",  "due",      "friday", "office",  "travel",  "plans",    "café",   "naïve"};
  static constexpr std::array<std::string_view, 5> kAttachNames = {"report.pdf", "photo.jpg", "slides.pptx", "data.csv",
                                                                   "invoice.pdf"};
  static constexpr std::array<std::string_view, 5> kAttachTypes = {
      "application/pdf", "image/jpeg", "application/octet-stream", "text/csv", "application/pdf"};

  std::string person() { return std::string(any(kFirst)) + " " + std::string(any(kLast)); }
  std::string address(const std::string& name) {
    std::string local;
    for (char c : name) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) local += static_cast<char>(c | 0x20);
      if (c == ' ') local += '.';
    }
    return local + "@" + std::string(any(kDomains));
  }
  // A header-safe display name: encoded word when it is not plain ASCII.
  static std::string display(const std::string& name) {
    for (unsigned char c : name) {
      if (c >= 0x80 || c == '\'') return "=?UTF-8?B?" + base64_encode(name) + "?=";
    }
    return name;
  }
  std::string paragraph(size_t words) {
    std::string p;
    for (size_t i = 0; i < words; ++i) {
      if (i) p += (i % 12 == 0) ? "\r\n" : " ";
      p += any(kWords);
    }
    p += ".";
    return p;
  }
  std::string text_body(size_t bytes) {
    std::string t;
    if (chance(0.3)) t += "> earlier message quoted here\r\n> and a second quoted line\r\n\r\n";
    while (t.size() < bytes) t += paragraph(20 + pick(60)) + "\r\n\r\n";
    return t;
  }
  static std::string html_of(const std::string& text) {
    std::string h = "<html><body><div style=\"font-family:sans-serif\"><p>";
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        h += "<br>\r\n";
      } else if (c == '<') {
        h += "&lt;";
      } else if (c == '>') {
        h += "&gt;";
      } else {
        h += c;
      }
    }
    return h + "</p></div></body></html>\r\n";
  }
  static std::string base64_lines(std::string_view bytes) {
    const std::string b64 = base64_encode(bytes);
    std::string out;
    for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
    return out;
  }

  std::string build(std::int64_t date, size_t target, bool attachment) {
    const std::string from = person();
    const std::string to = person();
    std::string m;
    m += "From: " + display(from) + " <" + address(from) + ">\r\n";
    m += "To: " + display(to) + " <" + address(to) + ">";
    if (chance(0.3)) {
      const std::string cc = person();
      m += "\r\nCc: " + display(cc) + " <" + address(cc) + ">";
    }
    m += "\r\nSubject: " + std::string(any(kPrefixes)) + std::string(any(kTopics)) + "\r\n";
    m += "Date: " + rfc5322_date(date) + "\r\n";
    m += "Message-ID: <" + std::to_string(rng_()) + "@" + std::string(any(kDomains)) + ">\r\n";
    if (chance(0.3)) {
      m += "In-Reply-To: <" + std::to_string(rng_()) + "@example.com>\r\n";
      m += "References: <" + std::to_string(rng_()) + "@example.com> <" + std::to_string(rng_()) + "@example.com>\r\n";
    }
    m += "MIME-Version: 1.0\r\n";

    const size_t text_bytes = attachment ? std::min<size_t>(target / 4, 8000) : target / 2;
    const std::string text = text_body(std::max<size_t>(text_bytes, 600));
    const bool html = chance(0.6);
    std::string body;
    if (html) {
      body =
          "Content-Type: multipart/alternative; boundary=\"alt-b\"\r\n\r\n"
          "--alt-b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
          text + "\r\n--alt-b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
          html_of(text) + "\r\n--alt-b--\r\n";
    } else {
      body = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
    }
    if (!attachment) {
      // Pad plain mail to its size with more text, as long threads and signatures do.
      if (!html) {
        while (m.size() + body.size() < target) body += paragraph(60) + "\r\n";
      }
      return m + body;
    }
    const size_t k = pick(kAttachNames.size());
    const size_t payload = target > m.size() + body.size() ? (target - m.size() - body.size()) * 3 / 4 : 1000;
    std::string bytes(payload, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng_());
    return m + "Content-Type: multipart/mixed; boundary=\"mix-b\"\r\n\r\n--mix-b\r\n" + body +
           "\r\n--mix-b\r\nContent-Type: " + std::string(kAttachTypes[k]) + "; name=\"" + std::string(kAttachNames[k]) +
           "\"\r\nContent-Disposition: attachment; filename=\"" + std::string(kAttachNames[k]) +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(bytes) + "--mix-b--\r\n";
  }

  static std::string rfc5322_date(std::int64_t t) {
    static constexpr std::array<std::string_view, 7> kDays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    std::int64_t days = t / 86400, secs = t % 86400;
    const std::string_view wday = kDays[static_cast<size_t>(days % 7)];
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t mo = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (mo <= 2);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %lld %s %lld %02lld:%02lld:%02lld +0000", std::string(wday).c_str(),
                  static_cast<long long>(d), std::string(kMonths[static_cast<size_t>(mo - 1)]).c_str(),
                  static_cast<long long>(y), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return buf;
  }

  std::mt19937_64 rng_;
};

// Where the messages go: 3 accounts and 50 folders. Account 1's inbox is the big one the list
// benchmarks page through; account 2's "Old project" is the folder the deletion benchmark removes.
struct FolderPlan {
  std::int64_t account;
  std::string_view path;
  std::string_view role;
  int messages;
};

inline std::vector<FolderPlan> bench_folder_plan() {
  std::vector<FolderPlan> plan = {
      {1, "INBOX", "inbox", 100000}, {1, "Sent", "sent", 4000}, {1, "Drafts", "drafts", 50},
      {1, "Trash", "trash", 1500},   {1, "Junk", "junk", 800},  {1, "Archive", "archive", 3000},
      {2, "INBOX", "inbox", 6000},   {2, "Sent", "sent", 1500}, {2, "Drafts", "drafts", 20},
      {2, "Trash", "trash", 500},    {2, "Junk", "junk", 300},  {2, "Old project", "", 20000},
      {3, "INBOX", "inbox", 3000},   {3, "Sent", "sent", 600},  {3, "Drafts", "drafts", 10},
      {3, "Trash", "trash", 200},    {3, "Junk", "junk", 100},
  };
  // The rest: ordinary folders with a few hundred messages each, 50 folders in all.
  static const std::array<std::string_view, 33> kNames = {
      "Receipts",  "Travel",  "Family",  "Clients/Acme", "Clients/Globex", "Newsletters", "Invoices",
      "Team",      "Hiring",  "Legal",   "Support",      "Releases",       "Reports",     "Photos",
      "Events",    "Finance", "Vendors", "Partners",     "School",         "Health",      "Taxes",
      "Insurance", "Car",     "House",   "Garden",       "Books",          "Music",       "Sports",
      "Projects",  "Ideas",   "Misc",    "Read later",   "Follow up"};
  for (size_t i = 0; i < kNames.size(); ++i) {
    plan.push_back({static_cast<std::int64_t>(1 + i % 3), kNames[i], "", 150 + static_cast<int>(i % 5) * 50});
  }
  return plan;
}

}  // namespace qs::bench
