// The system's file dialogs on GTK (GtkFileChooserNative, so a portal is used where one runs).
// Callable from any thread but the GTK one: the dialog runs on the event-loop thread and the caller
// waits for the user's choice. A dialog opens in the folder of the last choice made in one, else in
// the home folder, never in the program's working directory.
#pragma once

#include <filesystem>

#include "gtk/gtk_shell.hpp"
#include "platform/file_dialogs.hpp"

namespace qs {

class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(GtkShell& shell) : shell_(shell) {}
  std::optional<std::filesystem::path> pick_save_path(const std::string& owner_label, const std::string& title,
                                                      const std::string& proposed_name,
                                                      const std::vector<FileFilter>& filters) override;
  std::vector<std::filesystem::path> pick_open_files(const std::string& owner_label, const std::string& title,
                                                     const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_open_file(const std::string& owner_label, const std::string& title,
                                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& owner_label, const std::string& title) override;

 private:
  struct Choice;
  struct DialogSpec;
  Choice run_dialog(DialogSpec spec);
  static std::optional<std::filesystem::path> single(Choice choice);

  GtkShell& shell_;
  std::filesystem::path last_folder_;  // the event-loop thread only
};

}  // namespace qs
