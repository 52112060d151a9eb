// The system's file dialogs as the core asks for them. The GTK shell implements them with
// GtkFileChooserNative on its event-loop thread; tests use a scripted implementation.
// Calls block the calling thread until the user has chosen, so they are made from a worker thread,
// never from the event-loop thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qs {

struct FileFilter {
  std::string name;                     // "Text"
  std::vector<std::string> extensions;  // without dots: {"txt"}
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // A save dialog over the window `owner_label` (without an owner when that window is gone), with
  // `title`, the proposed file name (a path with a folder opens in that folder) and the filters.
  // It asks before an existing file is chosen. nullopt when the user cancels. Throws AppError
  // with the dialog's text when the chosen entry is not a local file path.
  virtual std::optional<std::filesystem::path> pick_save_path(const std::string& owner_label, const std::string& title,
                                                              const std::string& proposed_name,
                                                              const std::vector<FileFilter>& filters) = 0;
  // An open dialog for several files, offered in the order of `filters`; an empty list when the
  // user cancels. Chosen entries that are not local file paths are left out.
  virtual std::vector<std::filesystem::path> pick_open_files(const std::string& owner_label, const std::string& title,
                                                             const std::vector<FileFilter>& filters) = 0;
  // An open dialog for one file. nullopt when the user cancels; throws as pick_save_path does.
  virtual std::optional<std::filesystem::path> pick_open_file(const std::string& owner_label, const std::string& title,
                                                              const std::vector<FileFilter>& filters) = 0;
  // A dialog that picks one folder. nullopt when the user cancels; throws as pick_save_path does.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& owner_label,
                                                           const std::string& title) = 0;
};

// The process-wide dialogs: the GTK shell installs its own at start; none in tests unless installed.
void install_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> installed_file_dialogs();

}  // namespace qs
