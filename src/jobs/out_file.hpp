// Files and folders the jobs write where the user chose: private (files 0600, folders 0700),
// created without following a symbolic link at the last step, written through an 8 KiB buffer.
// One thread uses an OutFile; failures throw AppError with the system's text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qs {

// A path at which nothing exists yet: `path` itself, else "{stem} ({n}){.ext}" for n = 2, 3, ...
std::filesystem::path unique_path(const std::filesystem::path& path);

// Creates `dir` and its missing parents (new ones 0700). An existing component must be a real
// directory, not a link to one, below `base`, which is taken as it is.
void create_private_dirs_below(const std::filesystem::path& base, const std::filesystem::path& dir);

class OutFile {
 public:
  enum class Mode { Exclusive, Replace };
  // exclusive: the file must not exist; replace: an existing file is emptied (never through a link).
  OutFile(const std::filesystem::path& path, Mode mode);
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  void write(std::string_view bytes);
  // Writes the buffer out; `sync` also forces the contents to the disk.
  void flush(bool sync = false);
  void close();

 private:
  void write_all(const char* p, std::size_t n);
  int fd_ = -1;
  std::vector<char> buf_;
};

}  // namespace qs
