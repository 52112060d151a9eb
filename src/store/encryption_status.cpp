#include "store/encryption_status.hpp"

#include "util/guarded.hpp"

namespace qs {

namespace {
Guarded<std::string>& status() {
  static Guarded<std::string> s;
  return s;
}
}  // namespace

void set_encryption_status(std::string text) { *status().lock() = std::move(text); }

void set_encryption_on() { set_encryption_status("on"); }

std::string read_encryption_status() {
  std::string copy = *status().lock();
  return copy.empty() ? "on" : copy;
}

}  // namespace qs
