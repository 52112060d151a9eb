// Every text of the tray icon: its id, tooltips and menu.
#pragma once

#include <string_view>

namespace qs::shell_texts {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTooltip = "Quillstork";
inline constexpr std::string_view kTooltipNewMail = "Quillstork: new mail";
inline constexpr std::string_view kOpenId = "open";
inline constexpr std::string_view kOpenText = "Open Quillstork";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kQuitText = "Quit Quillstork";

// The one line written when the desktop shows no tray icons.
inline constexpr std::string_view kNoTrayHost = "no system tray to show an icon in; going on without one";

}  // namespace qs::shell_texts
