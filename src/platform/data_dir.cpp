#include "platform/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool data_dir_from_environment() { return utf8_env("QUILLSTORK_DATA_DIR").has_value(); }

std::filesystem::path app_data_dir() {
  if (auto dir = utf8_env("QUILLSTORK_DATA_DIR")) return std::filesystem::path(*dir);
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
    if (auto base = utf8_env(name)) return std::filesystem::path(*base) / "Quillstork";
  }
  return std::filesystem::path(".") / "Quillstork";
}

void create_data_dir(const std::filesystem::path& dir) {
  create_private_dirs(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) throw errno_error(errno);
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) throw errno_error(errno);
}

}  // namespace qs
