#include "jobs/out_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/app_error.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kBuffer = 8192;
}

fs::path unique_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (unsigned long n = 2;; ++n) {
    fs::path candidate = path.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

void create_private_dirs_below(const fs::path& base, const fs::path& dir) {
  fs::path at = base;
  for (const fs::path& part : dir.lexically_relative(base)) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) throw errno_error(errno);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) throw errno_error(errno);
    if (!S_ISDIR(st.st_mode)) throw errno_error(ENOTDIR);
  }
}

OutFile::OutFile(const fs::path& path, Mode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Exclusive ? O_EXCL : O_TRUNC);
  fd_ = ::open(path.c_str(), flags, 0600);
  if (fd_ < 0) throw errno_error(errno);
  buf_.reserve(kBuffer);
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= kBuffer) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return;
  }
  flush();
  if (bytes.size() >= kBuffer) {
    write_all(bytes.data(), bytes.size());
  } else {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  }
}

void OutFile::flush(bool sync) {
  if (!buf_.empty()) {
    write_all(buf_.data(), buf_.size());
    buf_.clear();
  }
  if (sync && ::fsync(fd_) != 0) throw errno_error(errno);
}

void OutFile::close() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw errno_error(errno);
}

void OutFile::write_all(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw errno_error(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace qs
