// Whole-file reads and writes, and the two pieces under them. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Owns an open file descriptor (-1: none) and closes it when it goes.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
};

// Writes every byte to `fd`, again after a signal. Answers 0, or the errno value of the write that
// failed (EIO when one wrote nothing).
int write_all_to_fd(int fd, std::string_view bytes);

// Replaces `dest` through a temporary sibling (extension replaced by "tmp", added when there is
// none): the temporary file is written with mode 0600 and fsynced, renamed over `dest`, then the
// directory is fsynced. A missing parent directory is created (0700) and the write tried once more.
// Throws AppError with the system's description of the I/O error; the temporary file is left
// behind when a step fails. With `sync` false nothing is fsynced: the caller makes the whole batch
// durable at once (sync_filesystem) before anything refers to the file.
void write_file_atomic(const fs::path& dest, std::string_view bytes, bool sync = true);
inline void write_file_atomic(const fs::path& dest, const Bytes& bytes, bool sync = true) {
  write_file_atomic(dest, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sync);
}

// Replaces `dest` in a folder that is not ours (the user's): the bytes go to a new hidden sibling
// with a unique name (mode 0600, fsynced), which is then renamed over `dest`, so no other file of
// that folder is touched and `dest` is never half-written. Removes the temporary file when a step
// fails. Throws AppError with the system's description.
void write_file_beside(const fs::path& dest, std::string_view bytes);

// Flushes every written file and rename of the file system holding `path` (syncfs). Throws AppError.
void sync_filesystem(const fs::path& path);
fs::path atomic_temp_path(const fs::path& dest);

// Reads a whole file; throws AppError (system description) on failure.
std::string read_file(const fs::path& path);
Bytes read_file_bytes(const fs::path& path);
// Same, but a missing file gives nullopt.
std::optional<std::string> read_file_if_exists(const fs::path& path);

// Writes one file plainly (create or truncate, mode 0600), no rename. Throws AppError.
void write_file_plain(const fs::path& path, std::string_view bytes);
// The same, fsynced before it returns, for a temporary file that a rename then makes visible.
void write_file_synced(const fs::path& path, std::string_view bytes);

// Creates a directory with missing parents, new ones with mode 0700. Throws AppError.
void create_private_dirs(const fs::path& dir);

// fsyncs a directory so a rename inside it survives a crash; errors are ignored.
void sync_directory(const fs::path& dir);

// The path as the file system resolves it (absolute, links followed); nullopt when it cannot be
// resolved (missing, unreadable parent).
std::optional<fs::path> canonical_or_none(const fs::path& path);

}  // namespace qs
