// What the remote server uses of the program: the data directory, the main database connection
// and the remote members of the shared state. The shell builds it from AppState so that holding a
// RemoteHostPtr keeps those alive; the server's tasks and jobs each hold one. Any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "remote/remote_state.hpp"
#include "store/sqlite.hpp"
#include "util/guarded.hpp"

namespace qs {

struct RemoteHost {
  std::filesystem::path data_dir;
  Guarded<Db>& main_db;
  RemoteState& remote;
};

using RemoteHostPtr = std::shared_ptr<const RemoteHost>;

}  // namespace qs
