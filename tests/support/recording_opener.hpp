// An Opener that notes what it was asked to open instead of starting programs, or fails with a
// set text. Installed with install_opener in place of GIO's. Any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"
#include "util/app_error.hpp"

namespace qs::test {

class RecordingOpener : public Opener {
 public:
  void open_file(const std::filesystem::path& path) override {
    std::lock_guard l(mutex);
    if (fail) throw AppError(*fail);
    files.push_back(path);
  }
  void open_link(const std::string& url) override {
    std::lock_guard l(mutex);
    if (fail) throw AppError(*fail);
    links.push_back(url);
  }
  std::mutex mutex;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> links;
  std::optional<std::string> fail;
};

}  // namespace qs::test
