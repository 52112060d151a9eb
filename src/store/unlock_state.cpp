#include "store/unlock_state.hpp"

#include <mutex>

namespace qs {

namespace {
std::mutex unlock_state_mutex;
std::string unlock_state_text;
}  // namespace

void set_unlock_state(std::string text) {
  std::lock_guard l(unlock_state_mutex);
  unlock_state_text = std::move(text);
}

std::string read_unlock_state() {
  std::lock_guard l(unlock_state_mutex);
  return unlock_state_text;
}

}  // namespace qs
