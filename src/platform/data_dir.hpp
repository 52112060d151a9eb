// Where the store lives: the data directory, and the one environment switch that also selects the
// test keyring service and skips the user confirmation. Reads the environment on every call; any
// thread (the environment must not be changed while other threads run).
#pragma once

#include <filesystem>

namespace qs {

// QUILLSTORK_DATA_DIR unchanged when it is set to valid UTF-8 (an empty value counts); otherwise the
// first of LOCALAPPDATA, XDG_DATA_HOME and HOME that is set to valid UTF-8, or "." when none is,
// followed by "Quillstork". Neither creates the directory nor fails.
std::filesystem::path app_data_dir();

// True when QUILLSTORK_DATA_DIR is set to valid UTF-8 (an empty value counts).
bool data_dir_from_environment();

// Creates the data directory and missing parents, new ones private (0700), and takes group and
// other access away from an existing data directory (parents are left as they are). Throws AppError.
void create_data_dir(const std::filesystem::path& dir);

}  // namespace qs
