#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace qs {

const char* const kContentSecurityPolicy =
    "base-uri 'self'; connect-src ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; "
    "form-action 'none'; img-src 'self' data: blob: http: https:; object-src 'none'; script-src 'self'; "
    "style-src 'self' 'unsafe-inline'";

std::string asset_mime_type(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<LoadedAsset> load_asset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const Asset* a = embedded_assets(); a && a->path; ++a) {
    if (path != a->path) continue;
    LoadedAsset out;
    out.bytes.resize(a->size);
    size_t size = a->size;
    if (BrotliDecoderDecompress(a->packed_size, a->data, &size, reinterpret_cast<uint8_t*>(out.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != a->size)
      return std::nullopt;
    out.mime = asset_mime_type(path);
    return out;
  }
  return std::nullopt;
}

}  // namespace qs
