// The GTK file dialogs on a private Xvfb display, answered as a user would: where each one opens
// (the home folder, then the folder of the last choice, or the folder of a proposed path), and that
// a cancelled dialog changes nothing.
#include "gtk/file_dialogs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "gtk/gtk_shell.hpp"
#include "gui/drive.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::spin_until;

// What the next dialog to open showed, and how it is answered: optionally moved to `go_to` with
// the name `name` typed, then `response`.
struct DialogScript {
  std::string go_to;
  std::string name;
  int response = GTK_RESPONSE_CANCEL;
  std::optional<std::string> opened_in;
  std::optional<std::string> proposed_name;
};

GtkFileChooser* shown_chooser() {
  GtkFileChooser* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t; t = t->next) {
    if (GTK_IS_FILE_CHOOSER(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_FILE_CHOOSER(t->data);
  }
  g_list_free(tops);
  return found;
}

std::optional<std::string> current_folder(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  if (!folder) return std::nullopt;
  std::string s = folder;
  g_free(folder);
  return s;
}

// The dialog runs its own loop, so it is answered from a timer of that loop. The folder is read
// once the chooser has loaded it, and a new one is waited for before the answer.
gboolean step_script(gpointer data) {
  auto* script = static_cast<DialogScript*>(data);
  GtkFileChooser* chooser = shown_chooser();
  if (!chooser) return G_SOURCE_CONTINUE;
  if (!script->opened_in) {
    script->opened_in = current_folder(chooser);
    if (!script->opened_in) return G_SOURCE_CONTINUE;
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      script->proposed_name = name ? name : "";
      g_free(name);
    }
    if (!script->go_to.empty()) gtk_file_chooser_set_current_folder(chooser, script->go_to.c_str());
  }
  if (!script->go_to.empty() && current_folder(chooser) != script->go_to) return G_SOURCE_CONTINUE;
  if (!script->name.empty()) gtk_file_chooser_set_current_name(chooser, script->name.c_str());
  gtk_dialog_response(GTK_DIALOG(chooser), script->response);
  return G_SOURCE_REMOVE;
}

class FileDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  // Runs `ask` on a thread of its own (the dialogs block their caller) and answers its dialog.
  template <typename Ask>
  auto answered(DialogScript& script, Ask ask) {
    auto answer = std::async(std::launch::async, ask);
    const guint timer = g_timeout_add(50, step_script, &script);
    const bool ended =
        spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60);
    if (!ended) g_source_remove(timer);
    EXPECT_TRUE(ended) << "the dialog was not answered";
    return answer.get();
  }

  GtkShell shell_{"k3y-0f-7he-d1a1og5-00", [](Shell&, CommandCall, Responder respond) { respond(true, "null"); }};
  GtkFileDialogs dialogs_{shell_};
  test::TempDir dir_;
};

TEST_F(FileDialogsTest, TheyOpenAtHomeThenWhereTheLastChoiceWasMadeOrWhereTheProposedPathLies) {
  const fs::path chosen = dir_ / "chosen";
  const fs::path other = dir_ / "other";
  fs::create_directories(chosen);
  fs::create_directories(other);

  // A cancelled first dialog: the home folder, never the working directory; nothing chosen.
  DialogScript first;
  EXPECT_EQ(answered(first, [&] { return dialogs_.pick_open_file("main", "Open", {}); }), std::nullopt);
  EXPECT_EQ(first.opened_in, g_get_home_dir());

  // A save under a bare name opens at home too; the user saves in another folder.
  DialogScript save{chosen.string(), "kept.eml", GTK_RESPONSE_ACCEPT};
  EXPECT_EQ(answered(save, [&] { return dialogs_.pick_save_path("main", "Save", "note.eml", {}); }),
            chosen / "kept.eml");
  EXPECT_EQ(save.opened_in, g_get_home_dir());
  EXPECT_EQ(save.proposed_name, "note.eml");

  // The next one opens where that choice was made, cancelled or not.
  for (int round = 0; round < 2; ++round) {
    DialogScript next;
    EXPECT_TRUE(answered(next, [&] { return dialogs_.pick_open_files("main", "Attach", {}); }).empty());
    EXPECT_EQ(next.opened_in, chosen.string());
  }

  // A proposed path with a folder opens in that folder, under its file name.
  DialogScript proposed;
  EXPECT_EQ(answered(proposed, [&] { return dialogs_.pick_save_path("main", "Save", (other / "a.eml").string(), {}); }),
            std::nullopt);
  EXPECT_EQ(proposed.opened_in, other.string());
  EXPECT_EQ(proposed.proposed_name, "a.eml");
}

}  // namespace
}  // namespace qs
