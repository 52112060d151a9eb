#include "remote/status.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <map>

#include <nlohmann/json.hpp>

#include "remote/certificate.hpp"
#include "remote/server.hpp"
#include "remote/sessions.hpp"
#include "store/accounts.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

int rank_of(const InterfaceAddress& a, std::uint32_t ip) {
  const std::uint32_t first = ip >> 24, second = (ip >> 16) & 0xff;
  if (first == 100 && second >= 64 && second <= 127) return 1;
  if (a.prefix_length == 32 || a.point_to_point) return 3;
  if (first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168)) return 0;
  return 2;
}

RemoteDevice& device_entry(std::vector<RemoteDevice>& devices, const std::string& id) {
  for (RemoteDevice& d : devices) {
    if (d.device_id == id) return d;
  }
  devices.push_back(RemoteDevice{});
  devices.back().device_id = id;
  return devices.back();
}

void add_once(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void read_remembered(Db& db, std::vector<RemoteDevice>& devices) {
  try {
    Stmt st = db.prepare(
        "SELECT d.device_id, d.name, a.email, d.last_seen, d.last_addr FROM remote_devices d\n"
        "JOIN accounts a ON a.id = d.account_id ORDER BY d.last_seen DESC");
    while (st.step()) {
      try {
        std::string id = st.get_text(0);
        bool fresh =
            std::none_of(devices.begin(), devices.end(), [&](const RemoteDevice& d) { return d.device_id == id; });
        RemoteDevice& d = device_entry(devices, id);
        if (fresh) {
          d.name = st.get_text(1);
          d.last_seen = st.get_i64(3);
          d.address = st.get_text(4);
          d.remembered = true;
        }
        add_once(d.accounts, st.get_text(2));
      } catch (const std::exception&) {
        // a row that cannot be read is left out
      }
    }
  } catch (const std::exception&) {
    // no remembered computer listed
  }
}

}  // namespace

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress a;
    a.name = to_valid_utf8(i->ifa_name ? i->ifa_name : "");
    a.ipv4 = true;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    a.address = text;
    if (i->ifa_netmask)
      a.prefix_length = std::popcount(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
    a.point_to_point = i->ifa_flags & IFF_POINTOPOINT;
    out.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<RemoteAddress> rank_addresses(const std::vector<InterfaceAddress>& all) {
  std::vector<std::pair<int, RemoteAddress>> kept;
  for (const InterfaceAddress& a : all) {
    in_addr parsed{};
    if (!a.up || !a.ipv4 || ::inet_pton(AF_INET, a.address.c_str(), &parsed) != 1) continue;
    const std::uint32_t ip = ntohl(parsed.s_addr);
    if (ip == 0 || (ip >> 24) == 127 || (ip >> 16) == 0xa9fe) continue;
    kept.push_back({rank_of(a, ip), RemoteAddress{a.address, a.name}});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<RemoteAddress> out;
  for (auto& [rank, a] : kept) {
    if (!out.empty() && out.back().address == a.address) continue;
    out.push_back(std::move(a));
  }
  return out;
}

Status build_remote_status(const RemoteHost& host) {
  Status s;
  RemoteState& remote = host.remote;
  auto db = host.main_db.lock();
  RemoteSettings settings = read_remote_settings(*db);
  s.enabled = settings.enabled;
  s.lan_only = settings.lan_only;
  auto server = remote.remote_server.lock();
  auto error = remote.remote_error.lock();
  if (*server) {
    s.running = true;
    s.port = (*server)->port();
    s.fingerprint = (*server)->fingerprint();
  } else {
    s.port = settings.port;
    if (settings.enabled) {
      try {
        s.fingerprint = load_or_create_certificate(host.data_dir).fingerprint;
      } catch (const std::exception&) {
        // shown as no fingerprint
      }
    }
  }
  s.error = *error;
  s.addresses = rank_addresses(list_interface_addresses());

  read_remembered(*db, s.devices);
  std::map<std::int64_t, std::string> emails;
  try {
    for (const Account& a : list_accounts(*db)) emails[a.id] = a.email;
  } catch (const std::exception&) {
    // connected computers are listed without addresses
  }
  {
    auto sessions = remote.remote_sessions.lock();
    const Instant now = monotonic_now();
    purge_sessions(*sessions, now);
    const std::int64_t wall = unix_now();
    for (const auto& [hash, session] : *sessions) {
      RemoteDevice& d = device_entry(s.devices, session.device_id);
      if (!d.remembered && !d.connected) d.name = session.device_name;
      d.connected = true;
      d.address = session.peer;
      d.last_seen = wall - std::chrono::duration_cast<std::chrono::seconds>(now - session.last_active).count();
      for (std::int64_t id : session.accounts) {
        if (auto it = emails.find(id); it != emails.end()) add_once(d.accounts, it->second);
      }
    }
  }
  std::stable_sort(s.devices.begin(), s.devices.end(),
                   [](const RemoteDevice& a, const RemoteDevice& b) { return a.last_seen > b.last_seen; });
  {
    auto log = remote.sign_in_log.lock();
    s.failures.assign(log->begin(), log->end());
  }
  return s;
}

std::string write_remote_status(const Status& s) {
  using J = nlohmann::ordered_json;
  auto opt = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  J addresses = J::array();
  for (const RemoteAddress& a : s.addresses) addresses.push_back(J{{"address", a.address}, {"name", a.name}});
  J devices = J::array();
  for (const RemoteDevice& d : s.devices) {
    J one;
    one["device_id"] = d.device_id;
    one["name"] = d.name;
    one["accounts"] = d.accounts;
    one["last_seen"] = d.last_seen;
    one["address"] = d.address;
    one["connected"] = d.connected;
    one["remembered"] = d.remembered;
    devices.push_back(std::move(one));
  }
  J failures = J::array();
  for (const Failure& f : s.failures) {
    J one;
    one["at"] = f.at;
    one["addr"] = f.addr;
    one["email"] = f.email;
    failures.push_back(std::move(one));
  }
  J out;
  out["enabled"] = s.enabled;
  out["running"] = s.running;
  out["port"] = s.port;
  out["lan_only"] = s.lan_only;
  out["fingerprint"] = opt(s.fingerprint);
  out["error"] = opt(s.error);
  out["addresses"] = std::move(addresses);
  out["devices"] = std::move(devices);
  out["failures"] = std::move(failures);
  return json::write_compact(out);
}

}  // namespace qs
