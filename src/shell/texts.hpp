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

// The one line written when the session has no tray host: without a stand-in, and with the GTK
// shell's icon of the older X tray.
inline constexpr std::string_view kNoTrayHost = "no system tray to show an icon in; going on without one";
inline constexpr std::string_view kNoTrayHostFallback =
    "no StatusNotifierItem tray host; showing the icon in an X system tray if there is one";

}  // namespace qs::shell_texts
