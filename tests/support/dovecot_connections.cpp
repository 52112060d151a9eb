// Dovecot::connections(): what each client connection sent, pieced together from three sources.
//   run/login/rawlogs/<time>.<login pid>.<n>.in   lines before sign-in (plain text until TLS starts)
//   rawlog/<user>/<time>.<mail pid>.<n>.in        lines after sign-in, decrypted
//   dovecot.log                                   "imap-login: ... user=<u>, method=M, ..., mpid=P, TLS, lpid=L"
// Each raw-log line is "<seconds>.<micros> <bytes>".
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "support/dovecot.hpp"

namespace qs::test {
namespace {

struct RawLog {
  double start = 0;  // time of the first line
  std::vector<std::string> lines;
};

struct LoginRecord {
  std::string user, method;
  long mail_pid = 0;
  bool tls = false;
  bool signed_in = false;
};

// The process id in a raw-log file name "20261214-052131.19725.1.in".
long pid_of(const fs::path& file) {
  std::string name = file.filename().string();
  size_t a = name.find('.');
  size_t b = name.find('.', a + 1);
  if (a == std::string::npos || b == std::string::npos) return 0;
  return std::atol(name.substr(a + 1, b - a - 1).c_str());
}

bool is_starttls(const std::string& line) {
  size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  std::string cmd = line.substr(sp + 1);
  std::transform(cmd.begin(), cmd.end(), cmd.begin(), [](unsigned char c) { return std::toupper(c); });
  return cmd == "STARTTLS";
}

// Reads one raw log. With stop_at_tls, stops where TLS takes over (after STARTTLS, or at a
// TLS record where a line should begin): the rest is ciphertext.
RawLog read_raw_log(const fs::path& file, bool stop_at_tls) {
  RawLog log;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string text = line.substr(sp + 1);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (first) log.start = std::atof(line.substr(0, sp).c_str());
    first = false;
    if (stop_at_tls && !text.empty() && text[0] == '\x16') break;
    log.lines.push_back(text);
    if (stop_at_tls && is_starttls(text)) break;
  }
  return log;
}

std::map<long, LoginRecord> read_login_records(const fs::path& log_path) {
  static const std::regex lpid_re(R"(, lpid=(\d+))"), user_re(R"(user=<([^>]*)>)"),
      method_re(R"(method=([A-Za-z0-9_-]+))"), mpid_re(R"(mpid=(\d+))");
  std::map<long, LoginRecord> records;
  std::ifstream in(log_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("imap-login: ") == std::string::npos) continue;
    std::smatch m;
    if (!std::regex_search(line, m, lpid_re)) continue;
    LoginRecord& r = records[std::atol(m[1].str().c_str())];
    if (r.signed_in) continue;  // the sign-in line says all; later lines add nothing
    if (std::regex_search(line, m, user_re)) r.user = m[1].str();
    if (std::regex_search(line, m, method_re)) r.method = m[1].str();
    if (std::regex_search(line, m, mpid_re)) r.mail_pid = std::atol(m[1].str().c_str());
    r.tls = line.find(", TLS") != std::string::npos;
    r.signed_in = line.find(": Login: ") != std::string::npos;
  }
  return records;
}

std::vector<fs::path> in_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".in") files.push_back(entry.path());
  return files;
}

bool is_fixture_session(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(kOtherClientTag, 0) == 0; });
}

}  // namespace

void PrintTo(const ImapConnection& c, std::ostream* os) {
  *os << "{user \"" << c.user << "\"" << (c.signed_in ? ", signed in" : "") << (c.tls ? ", TLS" : "")
      << (c.method.empty() ? "" : ", " + c.method) << ", lines:";
  for (const std::string& line : c.lines) *os << " \"" << line << "\"";
  *os << "}";
}

std::vector<ImapConnection> Dovecot::connections() const {
  // Post-login logs by mail process id, with the user their directory names.
  struct PostLogin {
    std::string user;
    RawLog log;
    bool claimed = false;
  };
  std::map<long, PostLogin> post;
  for (const MailUser& u : options_.users)
    for (const fs::path& f : in_files(dir_ / "rawlog" / u.name)) post[pid_of(f)] = {u.name, read_raw_log(f, false)};

  // The sign-in line is written by Dovecot's log process a moment after the sign-in itself.
  std::map<long, LoginRecord> records;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    records = read_login_records(dir_ / "dovecot.log");
    bool all_known = std::all_of(post.begin(), post.end(), [&](const auto& p) {
      return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.second.mail_pid == p.first; });
    });
    if (all_known || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::vector<std::pair<double, ImapConnection>> found;
  for (const fs::path& f : in_files(dir_ / "run" / "login" / "rawlogs")) {
    RawLog pre = read_raw_log(f, true);
    ImapConnection c;
    c.lines = std::move(pre.lines);
    auto r = records.find(pid_of(f));
    if (r != records.end()) {
      c.user = r->second.user;
      c.method = r->second.method;
      c.tls = r->second.tls;
      c.signed_in = r->second.signed_in;
      auto p = post.find(r->second.mail_pid);
      if (c.signed_in && p != post.end()) {
        c.lines.insert(c.lines.end(), p->second.log.lines.begin(), p->second.log.lines.end());
        p->second.claimed = true;
        if (pre.start == 0) pre.start = p->second.log.start;
      }
    }
    found.emplace_back(pre.start, std::move(c));
  }
  for (auto& [pid, p] : post) {
    if (p.claimed) continue;
    ImapConnection c;
    c.user = p.user;
    c.signed_in = true;
    c.lines = p.log.lines;
    found.emplace_back(p.log.start, std::move(c));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ImapConnection> out;
  for (auto& [start, c] : found)
    if (!is_fixture_session(c.lines)) out.push_back(std::move(c));
  return out;
}

}  // namespace qs::test
