#include "shell/gtk/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "util/app_error.hpp"

namespace qs {

namespace {

// The chosen path, nullopt when cancelled, or the text of why the choice is not a local path.
struct Choice {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> error;
};

}  // namespace

std::optional<std::filesystem::path> GtkFileDialogs::pick_save_path(const std::string& owner_label,
                                                                    const std::string& title,
                                                                    const std::string& proposed_name,
                                                                    const std::vector<FileFilter>& filters) {
  auto done = std::make_shared<std::promise<Choice>>();
  auto answer = done->get_future();
  GtkShell* shell = &shell_;
  shell_.post([=] {
    GtkWidget* owner = shell->native_window(owner_label);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), owner ? GTK_WINDOW(owner) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                    nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    Choice choice;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* file = gtk_file_chooser_get_filename(chooser);
      if (file) {
        choice.path = std::filesystem::path(file);
        g_free(file);
      } else {
        choice.error = "the chosen file is not on this computer";
      }
    }
    g_object_unref(dialog);
    done->set_value(std::move(choice));
  });
  Choice choice = answer.get();
  if (choice.error) throw AppError(*choice.error);
  return choice.path;
}

}  // namespace qs
