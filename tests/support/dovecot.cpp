#include "support/dovecot.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/line_stream.hpp"

namespace qs::test {
namespace {

using Clock = std::chrono::steady_clock;

// What Dovecot 2.3 advertises after sign-in when imap_capability is unset; without_capabilities
// removes from this list (a self-test checks it still matches the installed Dovecot).
constexpr const char* kDovecotCapabilities =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS "
    "LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
    "LIST-STATUS BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY "
    "SPECIAL-USE";

struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
};

// The system account Dovecot should use for a role, falling back to `nobody`.
Account system_account(const char* preferred) {
  const passwd* pw = getpwnam(preferred);
  if (!pw) pw = getpwnam("nobody");
  if (!pw) throw std::runtime_error("Dovecot fixture: no user \"nobody\" on this system");
  return {pw->pw_name, pw->pw_uid, pw->pw_gid};
}

void make_dir(const fs::path& path, const Account& owner, mode_t mode) {
  fs::create_directories(path);
  if (chown(path.c_str(), owner.uid, owner.gid) != 0)
    throw std::runtime_error("Dovecot fixture: cannot chown " + path.string());
  chmod(path.c_str(), mode);
}

void check_word(const std::string& text, const char* what, const std::string& allowed_extra) {
  bool ok = !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || allowed_extra.find(c) != std::string::npos;
  });
  if (!ok) throw std::invalid_argument(std::string("Dovecot fixture: unusable ") + what + " \"" + text + "\"");
}

std::string uid_set(const std::vector<uint32_t>& uids) {
  std::string set;
  for (uint32_t uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
  return set;
}

}  // namespace

std::vector<MailboxSpec> standard_mailboxes(bool with_flags) {
  std::vector<MailboxSpec> boxes = {
      {"Drafts", "\\Drafts"}, {"Sent", "\\Sent"}, {"Trash", "\\Trash"}, {"Junk", "\\Junk"}, {"Archive", "\\Archive"}};
  if (!with_flags)
    for (MailboxSpec& b : boxes) b.special_use.clear();
  return boxes;
}

Dovecot::Dovecot(DovecotOptions options) : options_(std::move(options)) {
  if (geteuid() != 0) throw std::runtime_error("Dovecot fixture: needs root (the mail processes switch to \"nobody\")");
  TestCa& ca = TestCa::instance();
  if (!options_.cert) options_.cert = ca.server();
  for (const MailUser& u : options_.users) {
    check_word(u.name, "user name", "._-@");
    if (u.password.find_first_of(":\r\n") != std::string::npos)
      throw std::invalid_argument("Dovecot fixture: passwords cannot hold ':' or line breaks");
  }
  for (const MailboxSpec& b : options_.mailboxes) check_word(b.name, "mailbox name", " ._-&,");
  for (const std::string& c : options_.without_capabilities) check_word(c, "capability", "=+-._");
  if (!options_.prefix.empty()) check_word(options_.prefix, "namespace prefix", "./");
  if (options_.separator.size() > 1 || options_.separator.find_first_of("\"\\\r\n ") != std::string::npos)
    throw std::invalid_argument("Dovecot fixture: the separator is one plain character");

  // The mail processes run as an unprivileged user and must reach their files under here.
  chmod(dir_.path().c_str(), 0755);
  Account mail = system_account("nobody");
  for (const MailUser& u : options_.users) {
    make_dir(dir_ / "home" / u.name, mail, 0700);
    make_dir(dir_ / "rawlog" / u.name, mail, 0700);
  }
  fs::create_directories(dir_ / "state");

  std::string why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_once(&why)) return;
  }
  throw std::runtime_error("Dovecot did not start: " + why);
}

Dovecot::~Dovecot() {
  if (process_) process_->kill_now();
}

void Dovecot::write_config() {
  const fs::path& d = dir_.path();
  Account mail = system_account("nobody");
  Account login = system_account("dovenull");
  Account internal = system_account("dovecot");
  group* mail_group = getgrgid(mail.gid);

  std::ofstream users(d / "users");
  for (const MailUser& u : options_.users) users << u.name << ":{PLAIN}" << u.password << "::::::\n";
  users.close();
  chmod((d / "users").c_str(), 0644);

  std::ostringstream c;
  c << "base_dir = " << (d / "run").string() << "\n"
    << "state_dir = " << (d / "state").string() << "\n"
    << "log_path = " << (d / "dovecot.log").string() << "\n"
    << "protocols = imap\n"
    << "listen = 127.0.0.1\n"
    << "ssl = yes\n"
    << "ssl_cert = <" << options_.cert->cert.string() << "\n"
    << "ssl_key = <" << options_.cert->key.string() << "\n"
    << "disable_plaintext_auth = no\n"
    << "auth_mechanisms = plain login\n"
    << "auth_verbose = yes\n"
    // With nodelay (passdb) and the penalty listener closed (anvil), a wrong password is
    // answered in about half a second every time instead of after 2-15 s.
    << "auth_failure_delay = 0\n"
    << "default_internal_user = " << internal.name << "\n"
    << "default_login_user = " << login.name << "\n"
    << "mail_uid = " << mail.name << "\n"
    << "mail_gid = " << (mail_group ? mail_group->gr_name : std::to_string(mail.gid)) << "\n"
    << "first_valid_uid = 1\n"
    << "first_valid_gid = 1\n"
    << "mail_location = maildir:~/Maildir\n"
    << "mail_max_userip_connections = 50\n"
    << "mailbox_idle_check_interval = 1 secs\n"
    << (options_.rawlog ? "rawlog_dir = " + (d / "rawlog").string() + "/%u\n" : std::string())
    // lpid ties a sign-in to the pre-login raw log, which is named by the login process.
    << "login_log_format_elements = user=<%u> method=%m rip=%r lip=%l mpid=%e %c lpid=%{pid}\n";
  if (!options_.without_capabilities.empty()) {
    std::istringstream all(kDovecotCapabilities);
    std::string cap, kept;
    while (all >> cap) {
      const auto& drop = options_.without_capabilities;
      if (std::find(drop.begin(), drop.end(), cap) == drop.end()) kept += (kept.empty() ? "" : " ") + cap;
    }
    c << "imap_capability = " << kept << "\n";
  }
  c << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << (d / "users").string()
    << "\n  override_fields = nodelay=yes\n}\n"
    << "userdb {\n  driver = passwd-file\n  args = " << (d / "users").string()
    << "\n  default_fields = home=" << (d / "home").string() << "/%u\n}\n"
    << "service imap-login {\n  executable = imap-login -R rawlogs\n  service_count = 1\n"
    << "  inet_listener imap {\n    port = " << plain_port_ << "\n  }\n"
    << "  inet_listener imaps {\n    port = " << tls_port_ << "\n    ssl = yes\n  }\n}\n"
    << "service imap {\n  service_count = 1\n}\n"
    << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
    << "namespace inbox {\n  inbox = yes\n";
  if (!options_.separator.empty()) c << "  separator = " << options_.separator << "\n";
  if (!options_.prefix.empty()) c << "  prefix = " << options_.prefix << "\n";
  for (const MailboxSpec& b : options_.mailboxes) {
    c << "  mailbox \"" << b.name << "\" {\n    auto = subscribe\n";
    if (!b.special_use.empty()) c << "    special_use = " << b.special_use << "\n";
    c << "  }\n";
  }
  c << "}\n";
  std::ofstream(d / "dovecot.conf") << c.str();
}

bool Dovecot::start_once(std::string* why) {
  plain_port_ = free_loopback_port();
  do {
    tls_port_ = free_loopback_port();
  } while (tls_port_ == plain_port_);
  write_config();
  // A killed earlier attempt leaves its sockets and master.pid behind.
  std::error_code ec;
  fs::remove(dir_ / "dovecot.log", ec);
  fs::remove_all(dir_ / "run", ec);
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dovecot", "-F", "-c", (dir_ / "dovecot.conf").string()}, dir_ / "dovecot.out");

  // A clash ends the process at once (and the start is tried again); a slow start on a loaded
  // machine is waited for, the limit only keeps a hung one from hanging the test.
  auto deadline = Clock::now() + std::chrono::seconds(240);
  while (Clock::now() < deadline) {
    if (process_->exited()) break;
    try {
      LineStream probe = LineStream::connect(plain_port_, std::chrono::milliseconds(0));
      auto greeting = probe.read_line(std::chrono::seconds(5));
      if (greeting && greeting->rfind("* OK", 0) == 0) {
        // Dovecot's master binds every listener before it starts any process, so the TLS port is
        // ready too; a probe there would show up as a client connection. This one is tagged as
        // the fixture's own, in case its login process already logs it.
        probe.write(std::string(kOtherClientTag) + "0 LOGOUT\r\n");
        // The login processes chroot into run/login and write their raw logs there; the master
        // (re)creates that directory as it starts, so this comes after.
        make_dir(dir_ / "run" / "login" / "rawlogs", system_account("dovenull"), 0700);
        return true;
      }
    } catch (const std::runtime_error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process_->kill_now();
  *why = log();
  process_.reset();
  // Another process may have taken a port between our probe and Dovecot's bind: try new ones.
  return false;
}

std::string Dovecot::log() const {
  std::string text;
  for (const char* name : {"dovecot.out", "dovecot.log"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

std::string Dovecot::capabilities() const {
  ImapOtherClient client = other_client(options_.users.at(0).name);
  ImapReply reply = client.command("CAPABILITY");
  client.logout();
  for (const std::string& line : reply.untagged)
    if (line.rfind("* CAPABILITY ", 0) == 0) return line.substr(13);
  return "";
}

const std::string& Dovecot::password_of(const std::string& user) const {
  for (const MailUser& u : options_.users)
    if (u.name == user) return u.password;
  throw std::invalid_argument("Dovecot fixture: no user " + user);
}

ImapOtherClient Dovecot::other_client(const std::string& user) const {
  return ImapOtherClient::login(plain_port_, user, password_of(user));
}

std::vector<uint32_t> Dovecot::seed(const std::string& user, const std::string& folder,
                                    const std::vector<std::string>& raw_messages, const std::string& flags) const {
  ImapOtherClient client = other_client(user);
  std::vector<uint32_t> uids;
  for (const std::string& raw : raw_messages) uids.push_back(client.append(folder, raw, flags));
  client.logout();
  return uids;
}

void Dovecot::create_folder(const std::string& user, const std::string& folder) const {
  ImapOtherClient client = other_client(user);
  client.command("CREATE " + imap_quote(folder));
  client.logout();
}

void Dovecot::set_flags(const std::string& user, const std::string& folder, const std::vector<uint32_t>& uids,
                        const std::string& flags, bool add) const {
  ImapOtherClient client = other_client(user);
  client.command("SELECT " + imap_quote(folder));
  client.command("UID STORE " + uid_set(uids) + (add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (") + flags + ")");
  client.logout();
}

void Dovecot::expunge(const std::string& user, const std::string& folder, const std::vector<uint32_t>& uids) const {
  ImapOtherClient client = other_client(user);
  client.command("SELECT " + imap_quote(folder));
  client.command("UID STORE " + uid_set(uids) + " +FLAGS.SILENT (\\Deleted)");
  client.command("UID EXPUNGE " + uid_set(uids));
  client.logout();
}

std::vector<uint32_t> Dovecot::uids(const std::string& user, const std::string& folder) const {
  ImapOtherClient client = other_client(user);
  client.command("EXAMINE " + imap_quote(folder));
  ImapReply reply = client.command("UID SEARCH ALL");
  client.logout();
  std::vector<uint32_t> out;
  for (const std::string& line : reply.untagged) {
    if (line.rfind("* SEARCH", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    uint32_t uid;
    while (words >> uid) out.push_back(uid);
  }
  return out;
}

std::string Dovecot::flags(const std::string& user, const std::string& folder, uint32_t uid) const {
  ImapOtherClient client = other_client(user);
  client.command("EXAMINE " + imap_quote(folder));
  ImapReply reply = client.command("UID FETCH " + std::to_string(uid) + " (FLAGS)");
  client.logout();
  static const std::regex flags_re(R"(FLAGS \(([^)]*)\))");
  for (const std::string& line : reply.untagged) {
    std::smatch m;
    if (!std::regex_search(line, m, flags_re)) continue;
    std::istringstream words(m[1].str());
    std::string flag, out;
    while (words >> flag)
      if (flag != "\\Recent") out += (out.empty() ? "" : " ") + flag;
    return out;
  }
  throw std::runtime_error("no message with UID " + std::to_string(uid) + " in " + folder);
}

std::string Dovecot::message(const std::string& user, const std::string& folder, uint32_t uid) const {
  ImapOtherClient client = other_client(user);
  client.command("EXAMINE " + imap_quote(folder));
  ImapReply reply = client.command("UID FETCH " + std::to_string(uid) + " (BODY.PEEK[])");
  client.logout();
  static const std::regex literal(R"(BODY\[\] \{(\d+)\}\r\n)");
  for (const std::string& line : reply.untagged) {
    std::smatch m;
    if (std::regex_search(line, m, literal))
      return line.substr(static_cast<size_t>(m.position(0) + m.length(0)), std::stoul(m[1].str()));
  }
  throw std::runtime_error("no message with UID " + std::to_string(uid) + " in " + folder);
}

std::vector<std::pair<uint32_t, std::string>> Dovecot::messages(const std::string& user,
                                                                const std::string& folder) const {
  ImapOtherClient client = other_client(user);
  client.command("EXAMINE " + imap_quote(folder));
  ImapReply reply = client.try_command("UID FETCH 1:* (UID BODY.PEEK[])");
  client.logout();
  std::vector<std::pair<uint32_t, std::string>> out;
  if (!reply.ok()) return out;  // an empty folder
  static const std::regex literal(R"(BODY\[\] \{(\d+)\}\r\n)");
  static const std::regex uid(R"(UID (\d+))");
  for (const std::string& line : reply.untagged) {
    std::smatch body, number;
    if (!std::regex_search(line, body, literal)) continue;
    const std::string head = line.substr(0, static_cast<size_t>(body.position(0)));
    if (!std::regex_search(head, number, uid)) continue;
    out.emplace_back(static_cast<uint32_t>(std::stoul(number[1].str())),
                     line.substr(static_cast<size_t>(body.position(0) + body.length(0)), std::stoul(body[1].str())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Dovecot::folders(const std::string& user) const {
  ImapOtherClient client = other_client(user);
  ImapReply reply = client.command("LIST \"\" \"*\"");
  client.logout();
  // * LIST (\HasNoChildren) "." Name   or   * LIST (...) "." "Quoted Name"
  static const std::regex list_re(R"(^\* LIST \([^)]*\) (?:"[^"]*"|NIL) (.*)$)");
  std::vector<std::string> out;
  for (const std::string& line : reply.untagged) {
    std::smatch m;
    if (!std::regex_match(line, m, list_re)) continue;
    std::string name = m[1].str();
    if (name.size() >= 2 && name.front() == '"') {
      std::string plain;
      for (size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\') ++i;
        plain += name[i];
      }
      name = plain;
    }
    out.push_back(name);
  }
  return out;
}

std::string Dovecot::doveadm(const std::vector<std::string>& args, const std::string& input) const {
  std::vector<std::string> argv = {"doveadm", "-c", (dir_ / "dovecot.conf").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, input);
}

void Dovecot::kick(const std::string& user) const {
  doveadm({"kick", user});
  // The server's own count of open connections, one line each.
  auto deadline = Clock::now() + std::chrono::seconds(240);
  while (doveadm({"-f", "flow", "who", "-1", user}).find("username=" + user + " ") != std::string::npos) {
    if (Clock::now() >= deadline) throw std::runtime_error("the sessions of " + user + " outlived their kick");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Dovecot::wait_for_client_line(const std::string& user, const std::string& regex,
                                   std::chrono::milliseconds timeout) const {
  std::regex re(regex);
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const std::string& line : client_lines(user))
      if (std::regex_match(line, re)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> Dovecot::client_lines(const std::string& user) const {
  std::vector<std::string> lines;
  for (ImapConnection& c : connections())
    if (c.user == user) lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  return lines;
}

}  // namespace qs::test
