// The built front end, embedded in the executable brotli-compressed (see tools/embed_assets.cpp).
// Read-only after start; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

struct Asset {
  const char* path;  // relative to the page root, e.g. "index.html", "assets/app-1a2b.js"
  const unsigned char* data;
  std::size_t packed_size;
  std::size_t size;
};

// The table, ended by an entry whose path is null. Empty when the front end was not built.
const Asset* embedded_assets();

struct LoadedAsset {
  std::string bytes;
  std::string mime;
};
// The decompressed file at `path` ("" and "/" mean index.html), or nullopt.
std::optional<LoadedAsset> load_asset(std::string_view path);
std::string asset_mime_type(std::string_view path);

// The content-security policy every page is served with.
extern const char* const kContentSecurityPolicy;

}  // namespace qs
