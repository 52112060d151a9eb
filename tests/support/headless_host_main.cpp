// qs_headless_host: the real core behind a recorded window layer and an HTTP endpoint on
// 127.0.0.1, for the browser tests. Run it inside tests/support/with_keyring.sh:
//   qs_headless_host [--data-dir DIR] [--port N] [--seed FILE] [--mail-user NAME:PASSWORD]
// Without --data-dir it uses a fresh temporary directory, removed at exit. With --seed it fills the
// store from the JSON document in FILE (support/host_seed.hpp) and ends. With --mail-user it first
// starts a Dovecot and two SMTP servers (implicit TLS and STARTTLS) on 127.0.0.1 for that user,
// with the test CA's certificate, which the host then trusts, and prints
//   QS_HOST_MAIL {"imap_tls": PORT, "imap_plain": PORT, "smtp_tls": PORT, "smtp_starttls": PORT}
// Otherwise it prints
//   QS_HOST_URL http://127.0.0.1:PORT/
//   QS_HOST_KEY <key for the /__qs/ calls>
// once the setup hook has run, then serves until POST /__qs/quit, SIGTERM or SIGINT.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/non_dumpable.hpp"
#include "support/dovecot.hpp"
#include "support/headless_host.hpp"
#include "support/host_http.hpp"
#include "support/host_seed.hpp"
#include "support/smtp_server.hpp"

namespace {

std::atomic<bool> interrupted{false};

void on_signal(int) { interrupted = true; }

int usage() {
  std::fprintf(stderr,
               "usage: qs_headless_host [--data-dir DIR] [--port N] [--seed FILE] [--mail-user NAME:PASSWORD]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qs::make_non_dumpable();  // as the program is
  std::filesystem::path data_dir;
  bool temporary = false;
  unsigned long port = 0;
  std::string seed_file;
  std::optional<qs::test::MailUser> mail_user;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      seed_file = argv[++i];
    } else if (arg == "--mail-user" && i + 1 < argc) {
      std::string user = argv[++i];
      auto colon = user.find(':');
      if (colon == std::string::npos) return usage();
      mail_user = qs::test::MailUser{user.substr(0, colon), user.substr(colon + 1)};
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::strtoul(argv[++i], nullptr, 10);
      if (port > 65535) return usage();
    } else {
      return usage();
    }
  }
  if (data_dir.empty()) {
    const char* base = ::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qs-host.XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    data_dir = tmpl;
    temporary = true;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  int code = 0;
  try {
    // Made before the host's threads: the test CA points SSL_CERT_FILE at its bundle.
    std::unique_ptr<qs::test::Dovecot> imap;
    std::unique_ptr<qs::test::SmtpServer> smtp_tls, smtp_starttls;
    if (mail_user) {
      imap = std::make_unique<qs::test::Dovecot>(qs::test::DovecotOptions{.users = {*mail_user}});
      smtp_tls = std::make_unique<qs::test::SmtpServer>(
          qs::test::SmtpOptions{.mode = qs::test::SmtpMode::ImplicitTls, .users = {*mail_user}});
      smtp_starttls = std::make_unique<qs::test::SmtpServer>(
          qs::test::SmtpOptions{.mode = qs::test::SmtpMode::StartTls, .users = {*mail_user}});
      std::printf("QS_HOST_MAIL {\"imap_tls\": %d, \"imap_plain\": %d, \"smtp_tls\": %d, \"smtp_starttls\": %d}\n",
                  imap->tls_port(), imap->plain_port(), smtp_tls->port(), smtp_starttls->port());
    }
    qs::test::HeadlessHost host(data_dir);
    if (host.setup_error()) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   host.setup_error()->c_str());
      code = 101;
    } else if (!seed_file.empty()) {
      std::ifstream in(seed_file);
      const nlohmann::json doc = nlohmann::json::parse(in);
      nlohmann::json seeded;
      host.shell().run_on_loop([&] { seeded = qs::test::seed_store(*host.shell().app_state(), doc); });
      std::printf("QS_HOST_SEEDED %s\n", seeded.dump().c_str());
    } else if (host.handed_over()) {
      std::printf("QS_HOST_HANDED_OVER\n");  // another instance runs on the directory and was shown
    } else {
      // Nothing a page asks may start programs or show dialogs on the test machine.
      host.record_desktop();
      qs::test::HostHttpServer server(host, static_cast<std::uint16_t>(port));
      std::printf("QS_HOST_URL %s\nQS_HOST_KEY %s\n", server.url().c_str(), server.key().c_str());
      std::fflush(stdout);
      server.wait_for_quit(interrupted);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qs_headless_host: %s\n", e.what());
    code = 1;
  }
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
  }
  return code;
}
