#include "shell/remote_host.hpp"

namespace qs {

RemoteHostPtr remote_host(const AppStatePtr& state) {
  struct Holder {
    AppStatePtr state;
    RemoteHost host;
  };
  auto h = std::make_shared<Holder>(
      Holder{state, RemoteHost{state->data_dir, state->main_db, state->remote, state->mail(), state->event_bus}});
  return RemoteHostPtr(h, &h->host);
}

}  // namespace qs
