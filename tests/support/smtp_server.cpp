#include "support/smtp_server.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace qs::test {
namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* mode_name(SmtpMode mode) {
  switch (mode) {
    case SmtpMode::Plain: return "plain";
    case SmtpMode::StartTls: return "starttls";
    case SmtpMode::ImplicitTls: return "tls";
  }
  return "plain";
}

}  // namespace

SmtpServer::SmtpServer(SmtpOptions options) {
  const CertFiles cert = options.cert ? *options.cert : TestCa::instance().server();
  fs::create_directories(dir_ / "record");
  const fs::path port_file = dir_ / "port";
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(QS_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                   "--mode",
                                   mode_name(options.mode),
                                   "--cert",
                                   cert.cert.string(),
                                   "--key",
                                   cert.key.string(),
                                   "--record",
                                   (dir_ / "record").string(),
                                   "--port-file",
                                   port_file.string()};
  for (const MailUser& u : options.users) {
    if (u.name.find(':') != std::string::npos) throw std::invalid_argument("SMTP fixture: ':' in a user name");
    argv.insert(argv.end(), {"--user", u.name + ":" + u.password});
  }
  for (const std::string& r : options.refuse_recipients) argv.insert(argv.end(), {"--refuse", r});
  process_ = std::make_unique<ChildProcess>(argv, dir_ / "server.log");

  // Python binds port 0 itself and reports the port: no window for another process to take it.
  // Starting Python takes seconds on a loaded machine; the limit only keeps a hung start from
  // hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!fs::exists(port_file)) {
    if (process_->exited() || std::chrono::steady_clock::now() >= deadline) {
      process_->kill_now();
      throw std::runtime_error("SMTP server did not start: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  port_ = std::stoi(slurp(port_file));
}

SmtpServer::~SmtpServer() {
  if (process_) process_->kill_now();
}

std::vector<SmtpMessage> SmtpServer::messages() const {
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(dir_ / "record"))
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  std::sort(records.begin(), records.end());
  std::vector<SmtpMessage> out;
  for (const fs::path& json_path : records) {
    nlohmann::json j = nlohmann::json::parse(slurp(json_path));
    SmtpMessage m;
    m.helo = j.at("helo").get<std::string>();
    m.auth_user = j.at("auth_user").get<std::string>();
    m.tls = j.at("tls").get<bool>();
    m.mail_from = j.at("mail_from").get<std::string>();
    m.mail_options = j.at("mail_options").get<std::vector<std::string>>();
    m.rcpt_tos = j.at("rcpt_tos").get<std::vector<std::string>>();
    fs::path eml = json_path;
    m.data = slurp(eml.replace_extension(".eml"));
    out.push_back(std::move(m));
  }
  return out;
}

std::string SmtpServer::log() const { return slurp(dir_ / "server.log"); }

}  // namespace qs::test
