#include "remote/devices.hpp"

#include <algorithm>

namespace qs {

namespace {

// Ends every session of the device, or with `within` takes those accounts out of the device's
// sessions and ends the ones left without an account.
std::vector<std::string> end_device_sessions(Guarded<SessionMap>& sessions, const std::string& device_id,
                                             const std::vector<std::int64_t>* within) {
  std::vector<std::string> ended;
  auto map = sessions.lock();
  for (auto it = map->begin(); it != map->end();) {
    RemoteSession& s = it->second;
    if (s.device_id == device_id) {
      if (within) {
        std::erase_if(s.accounts, [within](std::int64_t id) {
          return std::find(within->begin(), within->end(), id) != within->end();
        });
      }
      if (!within || s.accounts.empty()) {
        ended.push_back(s.id);
        it = map->erase(it);
        continue;
      }
    }
    ++it;
  }
  return ended;
}

}  // namespace

std::vector<std::string> forget_device(Guarded<SessionMap>& sessions, Db& db, const std::string& device_id) {
  try {
    sql_execute(db, "DELETE FROM remote_devices WHERE device_id = ?1", {std::string_view(device_id)});
  } catch (const std::exception&) {
    // the sessions still end; the rows wait for another try
  }
  return end_device_sessions(sessions, device_id, nullptr);
}

std::vector<std::string> forget_device_within(Guarded<SessionMap>& sessions, Db& db, const std::string& device_id,
                                              const std::vector<std::int64_t>& accounts) {
  try {
    Stmt st =
        db.prepare("DELETE FROM remote_devices WHERE device_id = ?1 AND account_id IN (" + sql_id_list(accounts) + ")");
    st.bind(1, device_id);
    execute_bound(db, st);
  } catch (const std::exception&) {
    // as forget_device
  }
  return end_device_sessions(sessions, device_id, &accounts);
}

void forget_account_devices(const RemoteHost& host, Db& db, std::int64_t account_id) {
  try {
    sql_execute(db, "DELETE FROM remote_devices WHERE account_id = ?1", {account_id});
  } catch (const std::exception&) {
    // as forget_device
  }
  std::vector<std::string> ended;
  {
    auto map = host.remote.remote_sessions.lock();
    for (auto it = map->begin(); it != map->end();) {
      std::erase(it->second.accounts, account_id);
      if (it->second.accounts.empty()) {
        ended.push_back(it->second.id);
        it = map->erase(it);
      } else {
        ++it;
      }
    }
  }
  remove_staged_uploads(host.data_dir, ended);
}

std::filesystem::path session_staging_folder(const std::filesystem::path& data_dir, const std::string& session_id) {
  return data_dir / "staging" / "remote" / session_id;
}

void remove_staged_uploads(const std::filesystem::path& data_dir, const std::vector<std::string>& session_ids) {
  for (const std::string& id : session_ids) {
    std::error_code ec;
    std::filesystem::remove_all(session_staging_folder(data_dir, id), ec);  // left for the next start
  }
}

}  // namespace qs
