// A picture as 8-bit red, green, blue and alpha, rows top to bottom, 4 x width bytes per row.
#pragma once

#include <cstdint>
#include <vector>

namespace qs {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
  std::uint8_t* at(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace qs
