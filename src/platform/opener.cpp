#include "platform/opener.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

namespace {

// Throws the GError's text as the opener's failure, and frees it.
[[noreturn]] void throw_gerror(GError* error) {
  std::string text = error ? error->message : "the file could not be opened";
  if (error) g_error_free(error);
  throw AppError(text);
}

void launch_default(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) throw_gerror(error);
}

class GioOpener final : public Opener {
 public:
  void open_file(const std::filesystem::path& path) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) throw_gerror(error);
    try {
      launch_default(uri);
    } catch (...) {
      g_free(uri);
      throw;
    }
    g_free(uri);
  }
  void open_link(const std::string& url) override { launch_default(url.c_str()); }
};

std::mutex opener_mutex;
std::shared_ptr<Opener> opener_installed;

// Scripts (shell, Python, Perl, ...) are kinds of application/x-executable in the shared MIME
// database, so that one base covers them.
constexpr std::array<const char*, 7> kProgramTypes = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-msdownload",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
};

bool is_program_type(const char* type) {
  if (!type) return false;
  for (const char* base : kProgramTypes) {
    if (g_content_type_is_a(type, base)) return true;
  }
  return false;
}

}  // namespace

void install_opener(std::shared_ptr<Opener> opener) {
  std::lock_guard l(opener_mutex);
  opener_installed = std::move(opener);
}

std::shared_ptr<Opener> installed_opener() {
  std::lock_guard l(opener_mutex);
  if (!opener_installed) opener_installed = std::make_shared<GioOpener>();
  return opener_installed;
}

bool is_program_file(const std::filesystem::path& path) {
  // The type the opener itself will go by: the name first, the contents where the name says little.
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return true;
  bool program = is_program_type(g_file_info_get_content_type(info));
  g_object_unref(info);
  if (program) return true;

  // The contents alone: a program under a harmless name is not opened either.
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return true;
  std::array<char, 4096> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    ssize_t n = ::read(in.fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  gboolean uncertain = FALSE;
  gchar* sniffed =
      g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), static_cast<gsize>(got), &uncertain);
  program = is_program_type(sniffed);
  g_free(sniffed);
  return program;
}

}  // namespace qs
