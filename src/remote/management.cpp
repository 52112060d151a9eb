#include "remote/management.hpp"

#include "remote/certificate.hpp"
#include "remote/devices.hpp"
#include "remote/server.hpp"
#include "remote/texts.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"

namespace qs {

Status configure_remote(const RemoteHostPtr& host, bool enabled, std::uint16_t port, bool lan_only) {
  if (port < kLowestRemotePort) throw AppError(std::string(remote_texts::kChoosePort));
  {
    auto db = host->main_db.lock();
    write_setting(*db, "remote_enabled", enabled ? "1" : "0");
    write_setting(*db, "remote_port", std::to_string(port));
    write_setting(*db, "remote_lan_only", lan_only ? "1" : "0");
  }
  (void)start_remote_server(host);  // a failure is kept in remote_error for the status
  return build_remote_status(*host);
}

Status disconnect_remote_device(const RemoteHostPtr& host, const std::string& device_id) {
  std::vector<std::string> ended;
  {
    auto db = host->main_db.lock();
    ended = forget_device(host->remote.remote_sessions, *db, device_id);
  }
  remove_staged_uploads(host->data_dir, ended);
  return build_remote_status(*host);
}

Status renew_remote_certificate(const RemoteHostPtr& host) {
  stop_remote_server(host->remote);
  delete_certificate_files(host->data_dir);
  std::vector<std::string> ended;
  {
    auto sessions = host->remote.remote_sessions.lock();
    for (const auto& [hash, s] : *sessions) ended.push_back(s.id);
    sessions->clear();
  }
  remove_staged_uploads(host->data_dir, ended);
  (void)start_remote_server(host);
  return build_remote_status(*host);
}

}  // namespace qs
