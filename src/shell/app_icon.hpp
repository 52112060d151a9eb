// The program's icon, drawn rather than shipped: a blue rounded square with a white quill. The
// windows show it and the tray icon starts from it. Pure; any thread.
#pragma once

#include "util/rgba_image.hpp"

namespace qs {

inline constexpr int kAppIconSize = 32;

RgbaImage app_icon_image();

}  // namespace qs
