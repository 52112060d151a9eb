// The mbox format as the import reads it and the export writes it: "From " separators after an
// empty line, ">From " quoting, and the status headers (X-Mozilla-Status, Status) that carry the
// read, starred and deleted state. Pure functions and one file reader; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace qs {

// A failure to read an input file (as opposed to storing what was read).
class InputError : public AppError {
 public:
  using AppError::AppError;
};

// Reads an mbox file line by line through a 1 MiB buffer and hands on each message (LF line ends,
// separator line left out, one ">" taken from quoted "From " lines) with the raw bytes consumed
// so far. Text before the first separator is dropped. Throws InputError when the file cannot be
// opened or read; whatever `on_message` throws passes through.
void read_mbox_file(const std::filesystem::path& path,
                    const std::function<void(std::string message, std::uint64_t bytes_read)>& on_message);

struct MboxFlags {
  bool seen = true;
  bool flagged = false;
  bool deleted = false;
};

// Cuts the message's trailing line feeds to one and reads its flags from X-Mozilla-Status (hex),
// else from Status ("R" means read); a message with neither is read.
MboxFlags import_flags_from_headers(std::string& message);

// The value of the first header line named `name` (ASCII case-insensitive, bytes otherwise) in a
// header block, trimmed of white space; continuation lines are not joined.
std::optional<std::string_view> find_header_value(std::string_view header_block, std::string_view name);

// Appends one message as an mbox record: From line, status headers, body with "From " lines
// quoted and CR LF turned to LF, ending in its last line and two empty lines.
void append_mbox_record(std::string& out, std::string_view from_addr, std::int64_t date, bool seen, bool flagged,
                        std::string_view raw);

// UTC date texts: "Thu Jan  1 00:00:00 1970" (mbox From line) and "1970-01-01 0000" (eml names).
std::string mbox_date(std::int64_t unix_seconds);
std::string eml_name_date(std::int64_t unix_seconds);

}  // namespace qs
