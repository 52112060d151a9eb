// File dialogs that answer what the test put there and note what was asked, one line per dialog:
// "<kind> <owner> | <title>[ | <proposed name>] | <filter>: <ext> ...;". Installed with
// install_file_dialogs in place of the GTK ones.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.hpp"
#include "util/app_error.hpp"

namespace qs::test {

class ScriptedDialogs : public FileDialogs {
 public:
  std::optional<std::filesystem::path> save, open, folder;
  // Answers for the next save dialogs, one each, before `save` answers again.
  std::deque<std::optional<std::filesystem::path>> next_saves;
  std::vector<std::filesystem::path> files;
  bool not_local = false;  // single picks answer as for a choice that is not a local file
  std::vector<std::string> asked;

  std::optional<std::filesystem::path> pick_save_path(const std::string& owner, const std::string& title,
                                                      const std::string& name,
                                                      const std::vector<FileFilter>& filters) override {
    asked.push_back("save " + owner + " | " + title + " | " + name + " | " + describe(filters));
    if (next_saves.empty()) return single(save);
    std::optional<std::filesystem::path> answer = next_saves.front();
    next_saves.pop_front();
    return single(answer);
  }
  std::vector<std::filesystem::path> pick_open_files(const std::string& owner, const std::string& title,
                                                     const std::vector<FileFilter>& filters) override {
    asked.push_back("files " + owner + " | " + title + " | " + describe(filters));
    return files;
  }
  std::optional<std::filesystem::path> pick_open_file(const std::string& owner, const std::string& title,
                                                      const std::vector<FileFilter>& filters) override {
    asked.push_back("file " + owner + " | " + title + " | " + describe(filters));
    return single(open);
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& owner, const std::string& title) override {
    asked.push_back("folder " + owner + " | " + title);
    return single(folder);
  }

 private:
  std::optional<std::filesystem::path> single(const std::optional<std::filesystem::path>& answer) const {
    if (not_local) throw AppError("the chosen file is not on this computer");
    return answer;
  }
  static std::string describe(const std::vector<FileFilter>& filters) {
    std::string out;
    for (const auto& f : filters) {
      out += f.name + ":";
      for (const auto& e : f.extensions) out += " " + e;
      out += ";";
    }
    return out;
  }
};

}  // namespace qs::test
