#include "platform/file_dialogs.hpp"

#include <mutex>

namespace qs {

namespace {
std::mutex dialogs_mutex;
std::shared_ptr<FileDialogs> dialogs_installed;
}  // namespace

void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard l(dialogs_mutex);
  dialogs_installed = std::move(dialogs);
}

std::shared_ptr<FileDialogs> installed_file_dialogs() {
  std::lock_guard l(dialogs_mutex);
  return dialogs_installed;
}

}  // namespace qs
