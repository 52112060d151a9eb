// Where application events go: the one road by which sync, the mail operations, jobs and the remote
// server report changes without knowing who listens. The shell's Emitter implements it (remote event
// bus first, then every window); tests record. Implementations are callable from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qs {

struct EventSink {
  virtual ~EventSink() = default;
  // Sends the event `name` with its payload; never throws, and a failed delivery is dropped.
  virtual void emit(const std::string& name, const nlohmann::json& payload) const = 0;
};

}  // namespace qs
