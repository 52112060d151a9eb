#include "gtk/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>

#include "util/app_error.hpp"

namespace qs {

// The chosen paths (empty when cancelled), or the text of why a single choice is not a local path.
struct GtkFileDialogs::Choice {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> error;
};

struct GtkFileDialogs::DialogSpec {
  std::string owner_label;
  std::string title;
  GtkFileChooserAction action;
  bool multiple = false;
  std::optional<std::string> proposed_name;  // save dialogs
  std::vector<FileFilter> filters;
};

namespace {

constexpr const char* kNotLocal = "the chosen file is not on this computer";

}  // namespace

// Runs the dialog on the event-loop thread and waits for the user's choice.
GtkFileDialogs::Choice GtkFileDialogs::run_dialog(DialogSpec spec) {
  auto done = std::make_shared<std::promise<Choice>>();
  auto answer = done->get_future();
  shell_.post([this, spec = std::move(spec), done] {
    GtkWidget* owner = shell_.native_window(spec.owner_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(spec.title.c_str(), owner ? GTK_WINDOW(owner) : nullptr,
                                                               spec.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple ? TRUE : FALSE);
    const std::filesystem::path proposed(spec.proposed_name.value_or(""));
    std::error_code ec;
    const std::string start = proposed.has_parent_path()                        ? proposed.parent_path().string()
                              : std::filesystem::is_directory(last_folder_, ec) ? last_folder_.string()
                                                                                : g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (spec.proposed_name) gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    for (const auto& f : spec.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    Choice choice;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = files; it; it = it->next) {
        choice.paths.emplace_back(static_cast<const char*>(it->data));
      }
      g_slist_free_full(files, g_free);
      if (choice.paths.empty() && !spec.multiple) choice.error = kNotLocal;
      if (!choice.paths.empty())
        last_folder_ = spec.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? choice.paths.front()
                                                                            : choice.paths.front().parent_path();
    }
    g_object_unref(dialog);
    done->set_value(std::move(choice));
  });
  return answer.get();
}

std::optional<std::filesystem::path> GtkFileDialogs::single(Choice choice) {
  if (choice.error) throw AppError(*choice.error);
  if (choice.paths.empty()) return std::nullopt;
  return choice.paths.front();
}

std::optional<std::filesystem::path> GtkFileDialogs::pick_save_path(const std::string& owner_label,
                                                                    const std::string& title,
                                                                    const std::string& proposed_name,
                                                                    const std::vector<FileFilter>& filters) {
  return single(run_dialog({owner_label, title, GTK_FILE_CHOOSER_ACTION_SAVE, false, proposed_name, filters}));
}

std::vector<std::filesystem::path> GtkFileDialogs::pick_open_files(const std::string& owner_label,
                                                                   const std::string& title,
                                                                   const std::vector<FileFilter>& filters) {
  return run_dialog({owner_label, title, GTK_FILE_CHOOSER_ACTION_OPEN, true, std::nullopt, filters}).paths;
}

std::optional<std::filesystem::path> GtkFileDialogs::pick_open_file(const std::string& owner_label,
                                                                    const std::string& title,
                                                                    const std::vector<FileFilter>& filters) {
  return single(run_dialog({owner_label, title, GTK_FILE_CHOOSER_ACTION_OPEN, false, std::nullopt, filters}));
}

std::optional<std::filesystem::path> GtkFileDialogs::pick_folder(const std::string& owner_label,
                                                                 const std::string& title) {
  return single(run_dialog({owner_label, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, std::nullopt, {}}));
}

}  // namespace qs
