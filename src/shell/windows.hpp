// The four kinds of window (main, unlock, message, compose): labels, page URLs, titles and sizes,
// and the builders the start routine, the setup hook and the window commands share.
// Builders run on the event-loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace qs {

// "--remote-debugging-port=N" style arguments when QUILLSTORK_DATA_DIR is set (any value) and
// QUILLSTORK_DEBUG_PORT holds a port ("+" allowed, digits only, at most 65535); else none.
std::optional<std::string> webview_debug_args();
// The port inside webview_debug_args(), for the shell's inspector server.
std::optional<std::uint16_t> webview_debug_port();

// Byte by byte: ASCII letters, digits and "-_.~@" stay, everything else becomes "%XX".
std::string percent_encode_query(std::string_view text);

// "message-" or "compose-" followed by the first 10 characters of a new version-4 UUID.
std::string new_window_label(std::string_view prefix);

WindowSpec main_window_spec();
WindowSpec unlock_window_spec();
WindowSpec message_window_spec(std::int64_t id);
WindowSpec compose_window_spec(std::string_view mode, std::optional<std::int64_t> id,
                               std::optional<std::int64_t> account, const std::optional<std::string>& to,
                               const std::optional<std::string>& stash);

// The bodies of `open_message_window` and `open_compose`, for the page of the window `opener` (empty:
// none): throw AppError with the shell's text.
void open_message_window(Shell& shell, std::int64_t id, const std::string& opener);
void open_compose_window(Shell& shell, std::string_view mode, std::optional<std::int64_t> id,
                         std::optional<std::int64_t> account, const std::optional<std::string>& to,
                         const std::optional<std::string>& stash, const std::string& opener);

}  // namespace qs
