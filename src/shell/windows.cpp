#include "shell/windows.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "platform/data_dir.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

std::optional<std::uint16_t> webview_debug_port() {
  if (!std::getenv("QUILLSTORK_DATA_DIR")) return std::nullopt;
  const char* raw = std::getenv("QUILLSTORK_DEBUG_PORT");
  if (!raw || !is_valid_utf8(raw)) return std::nullopt;
  std::string_view v = raw;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string> webview_debug_args() {
  auto port = webview_debug_port();
  if (!port) return std::nullopt;
  return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=" +
         std::to_string(*port);
}

std::string percent_encode_query(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '~' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string new_window_label(std::string_view prefix) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) internal_fault("system random numbers");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string uuid = to_hex(b, 4) + "-" + to_hex(b + 4, 2);  // the first 10 characters are enough
  return std::string(prefix) + uuid.substr(0, 10);
}

WindowSpec main_window_spec() {
  WindowSpec s;
  s.label = "main";
  s.url = "index.html";
  s.width = 1340;
  s.height = 880;
  s.min_size = {920, 560};
  s.centred = true;
  s.file_drop = false;
  s.composes_on_ctrl_n = true;
  s.paints_before_page = true;
  s.browser_args = webview_debug_args();
  return s;
}

WindowSpec unlock_window_spec() {
  WindowSpec s;
  s.label = "unlock";
  s.url = "index.html?view=unlock";
  s.width = 560;
  s.height = 620;
  s.resizable = false;
  s.centred = true;
  s.paints_before_page = true;
  s.browser_args = webview_debug_args();
  return s;
}

WindowSpec message_window_spec(std::int64_t id) {
  WindowSpec s;
  s.label = new_window_label("message-");
  s.url = "index.html?view=message&id=" + std::to_string(id);
  s.width = 860;
  s.height = 760;
  s.min_size = {480, 360};
  s.browser_args = webview_debug_args();
  return s;
}

WindowSpec compose_window_spec(std::string_view mode, std::optional<std::int64_t> id,
                               std::optional<std::int64_t> account, const std::optional<std::string>& to,
                               const std::optional<std::string>& stash) {
  WindowSpec s;
  s.label = new_window_label("compose-");
  s.url = "index.html?view=compose&mode=" + percent_encode_query(mode);
  if (id) s.url += "&id=" + std::to_string(*id);
  if (account) s.url += "&account=" + std::to_string(*account);
  if (to) s.url += "&to=" + percent_encode_query(*to);
  if (stash) s.url += "&stash=" + percent_encode_query(*stash);
  s.title = "New message - Quillstork";
  s.width = 800;
  s.height = 740;
  s.min_size = {540, 440};
  s.holds_keys = true;  // whatever is typed at once belongs in the composer's fields
  s.browser_args = webview_debug_args();
  return s;
}

void open_message_window(Shell& shell, std::int64_t id, const std::string& opener) {
  WindowSpec spec = message_window_spec(id);
  spec.opener = opener;
  shell.build_window(spec);
}

void open_compose_window(Shell& shell, std::string_view mode, std::optional<std::int64_t> id,
                         std::optional<std::int64_t> account, const std::optional<std::string>& to,
                         const std::optional<std::string>& stash, const std::string& opener) {
  WindowSpec spec = compose_window_spec(mode, id, account, to, stash);
  spec.opener = opener;
  shell.build_window(spec);
}

}  // namespace qs
