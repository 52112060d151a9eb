// Load figures for the remote server: starts the real program (headless host, real start routine)
// with its server on a free loopback port and one password account, then runs
// bench/remote_load.py against it (with this program's arguments added) and prints that script's
// JSON. A timed CLI, not a test.
// Run inside the private keyring:  tests/support/with_keyring.sh build/release/bench/remote_server_bench
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "remote/server.hpp"
#include "shell/remote_host.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "support/child_process.hpp"
#include "support/headless_host.hpp"
#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  using namespace qs;
  test::TempDir dir;
  std::uint16_t port = 47000 + static_cast<std::uint16_t>(::getpid() % 2000);
  test::HeadlessHost host(dir.path());
  if (host.setup_error()) {
    std::cerr << "setup failed: " << *host.setup_error() << "\n";
    return 1;
  }
  AppStatePtr state = host.shell().app_state();
  const std::string email = "bench@example.org", password = "bench password";
  std::int64_t id;
  {
    auto db = state->main_db.lock();
    write_setting(*db, "remote_enabled", "1");
    write_setting(*db, "remote_port", std::to_string(port));
    sql_execute(
        *db,
        "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES('B', ?1, 'b', 'imap.invalid', 993, 'tls', 'smtp.invalid', 465, 'tls')",
        {std::string_view(email)});
    id = db->last_insert_rowid();
  }
  account_credential(id).write(password);
  if (auto error = start_remote_server(remote_host(state))) {
    std::cerr << "server did not start: " << *error << "\n";
    return 1;
  }
  std::string script = std::string(QS_SOURCE_DIR) + "/bench/remote_load.py";
  std::vector<std::string> args{"/usr/bin/python3",         script,    "--port", std::to_string(port), "--pid",
                                std::to_string(::getpid()), "--email", email,    "--password",         password};
  args.insert(args.end(), argv + 1, argv + argc);  // e.g. --only crowd --crowd-seconds 30
  std::cout << test::run_program(args);
  stop_remote_server(state->remote);
  return 0;
}
