#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/app_error.hpp"

namespace qs {

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

int write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

// Writes all bytes to an open file, fsyncs it when asked and closes it. Returns 0 or an errno value.
int write_to_fd(int fd, std::string_view bytes, bool sync) {
  int err = write_all_to_fd(fd, bytes);
  if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Writes all bytes to a new or truncated file and fsyncs it. Returns 0 or an errno value.
int write_and_sync(const fs::path& path, std::string_view bytes, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  return write_to_fd(fd, bytes, sync);
}

}  // namespace

fs::path atomic_temp_path(const fs::path& dest) {
  fs::path tmp = dest;
  tmp.replace_extension("tmp");
  return tmp;
}

void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw errno_error(errno);
}

void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

void write_file_atomic(const fs::path& dest, std::string_view bytes, bool sync) {
  fs::path tmp = atomic_temp_path(dest);
  int err = write_and_sync(tmp, bytes, sync);
  if (err == ENOENT && dest.has_parent_path()) {
    create_private_dirs(dest.parent_path());
    err = write_and_sync(tmp, bytes, sync);
  }
  if (err != 0) throw errno_error(err);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) throw errno_error(errno);
  if (sync) sync_directory(dest.parent_path());
}

void write_file_beside(const fs::path& dest, std::string_view bytes) {
  const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  std::string name = (dir / ("." + dest.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600, a name no other file has
  if (fd < 0) throw errno_error(errno);
  int err = write_to_fd(fd, bytes, true);
  if (err == 0 && ::rename(name.c_str(), dest.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(name.c_str());
    throw errno_error(err);
  }
  sync_directory(dir);
}

void sync_filesystem(const fs::path& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw errno_error(errno);
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw errno_error(err);
}

void write_file_plain(const fs::path& path, std::string_view bytes) {
  int err = write_and_sync(path, bytes, false);
  if (err != 0) throw errno_error(err);
}

void write_file_synced(const fs::path& path, std::string_view bytes) {
  int err = write_and_sync(path, bytes, true);
  if (err != 0) throw errno_error(err);
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw errno_error(errno);
  }
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw errno_error(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string read_file(const fs::path& path) {
  auto r = read_file_if_exists(path);
  if (!r) throw errno_error(ENOENT);
  return std::move(*r);
}

Bytes read_file_bytes(const fs::path& path) {
  std::string s = read_file(path);
  return Bytes(s.begin(), s.end());
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

}  // namespace qs
