#include "gtk/password_prompt.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

// One open dialog: answered once, by OK, Cancel, closing, or its window going away.
struct PendingPrompt {
  std::promise<std::optional<SecretText>> answer;
  GtkWidget* entry = nullptr;
  bool answered = false;

  void give(std::optional<SecretText> value) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(value));
  }
};

// The signal handlers share the prompt through a heap-held reference that "destroy" releases.
using PendingRef = std::shared_ptr<PendingPrompt>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  PendingPrompt* pending = static_cast<PendingRef*>(data)->get();
  if (response == GTK_RESPONSE_OK) {
    pending->give(SecretText(gtk_entry_get_text(GTK_ENTRY(pending->entry))));
  } else {
    pending->give(std::nullopt);
  }
  gtk_entry_set_text(GTK_ENTRY(pending->entry), "");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<PendingRef*>(data);
  (*ref)->give(std::nullopt);
  delete ref;
}

void show_dialog(GtkWindow* owner, const std::string& message, const std::string& user_name,
                 const PendingRef& pending) {
  const std::string title(platform_texts::kDialogTitle);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title.c_str(), owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "_Cancel",
      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  GtkWidget* text = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  const std::string whose = platform_texts::password_for(user_name);
  GtkWidget* label = gtk_label_new(whose.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  pending->entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(pending->entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(pending->entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), pending->entry, FALSE, FALSE, 0);

  auto* ref = new PendingRef(pending);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), ref);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), ref);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(pending->entry);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

GtkPasswordPrompt::GtkPasswordPrompt(Shell& shell, std::function<GtkWindow*(const std::string&)> window_of)
    : shell_(shell), window_of_(std::move(window_of)) {}

std::optional<SecretText> GtkPasswordPrompt::ask_password(const std::string& owner_label, const std::string& message,
                                                          const std::string& user_name) {
  // Waiting here on the GTK thread would wait for itself.
  if (shell_.on_event_loop_thread()) {
    throw AppError(platform_texts::cannot_ask_password("asked on the event-loop thread"));
  }
  // A task that is dropped unrun releases the last reference, which breaks the promise.
  auto pending = std::make_shared<PendingPrompt>();
  std::future<std::optional<SecretText>> answer = pending->answer.get_future();
  bool posted = shell_.post([this, owner_label, message, user_name, pending] {
    GtkWindow* owner = window_of_ ? window_of_(owner_label) : nullptr;
    show_dialog(owner, message, user_name, pending);
  });
  if (!posted) throw AppError(platform_texts::cannot_ask_password("the event loop has ended"));
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    throw AppError(platform_texts::cannot_ask_password(e.what()));
  }
}

}  // namespace qs
