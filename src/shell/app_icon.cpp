#include "shell/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace qs {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Signed distance to a rounded square of half-size `half` and corner radius `r`, centred at c.
float rounded_square(float px, float py, float c, float half, float r) {
  float qx = std::abs(px - c) - (half - r), qy = std::abs(py - c) - (half - r);
  return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Distance to the quill: a stroke from the nib (lower left) to the top (upper right) that widens
// towards the top, as a feather does.
float quill(float px, float py, float size) {
  const float ax = 0.25f * size, ay = 0.78f * size, bx = 0.74f * size, by = 0.22f * size;
  const float vx = bx - ax, vy = by - ay;
  const float t = clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy));
  const float width = size * (0.02f + 0.11f * std::sin(t * 3.1415926f * 0.9f));
  return std::hypot(px - (ax + t * vx), py - (ay + t * vy)) - width;
}

}  // namespace

RgbaImage app_icon_image() {
  const int n = kAppIconSize;
  const float size = static_cast<float>(n);
  RgbaImage image(n, n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float cover = clamp01(0.5f - rounded_square(px, py, size / 2, size / 2 - 1, size * 0.22f));
      const float ink = clamp01(0.5f - quill(px, py, size));
      std::uint8_t* p = image.at(x, y);
      const float base[3] = {38, 99, 201};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(base[c] + ink * (255 - base[c])));
      p[3] = static_cast<std::uint8_t>(std::lround(255 * cover));
    }
  }
  return image;
}

}  // namespace qs
