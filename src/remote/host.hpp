// What the remote server uses of the program: the data directory, the main database connection,
// the remote members of the shared state, the handles of the mail operations and the event bus. The shell builds it
// from AppState so that holding a RemoteHostPtr keeps those alive; the server's tasks and jobs each hold one. Any
// thread.
#pragma once

#include <filesystem>
#include <memory>

#include "mail/mail_context.hpp"
#include "remote/remote_state.hpp"
#include "store/sqlite.hpp"
#include "util/event_bus.hpp"
#include "util/guarded.hpp"

namespace qs {

struct RemoteHost {
  std::filesystem::path data_dir;
  Guarded<Db>& main_db;
  RemoteState& remote;
  MailContext mail;
  std::shared_ptr<EventBus> event_bus;  // what the event streams subscribe to; none in some tests
};

using RemoteHostPtr = std::shared_ptr<const RemoteHost>;

}  // namespace qs
