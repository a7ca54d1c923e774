// Native message and confirmation dialogs: shown without a nested loop, the
// answer arrives through the "response" signal.
#include <memory>

#include "platform/linux/gtk_window_system.h"

namespace tavrin::platform {
namespace {

// Carries the callback through the single pointer a GTK signal offers. show() allocates it and
// on_response() frees it.
struct Answer {
    std::function<void(bool)> fn;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Takes ownership back from the signal. The handler is disconnected before the dialog is
    // destroyed, so no second response can reach the freed Answer, and the dialog is gone before
    // the callback runs, which may therefore open another one.
    std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answer->fn) answer->fn(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

void show(GtkWindow* parent, GtkButtonsType buttons, const std::string& title, const std::string& text,
          std::function<void(bool)> answer) {
    // Without a parent there is nothing to be modal to. The text goes through "%s" so that a
    // percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0),
                                               buttons == GTK_BUTTONS_OK_CANCEL ? GTK_MESSAGE_QUESTION
                                                                                : GTK_MESSAGE_INFO,
                                               buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Closing from the title bar answers "no" through the same signal.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Answer{std::move(answer)});
    gtk_widget_show_all(dialog);
}

}  // namespace

void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void()> done) {
    // The answer is dropped: done runs alike for the OK button and for closing the dialog.
    show(parent, GTK_BUTTONS_OK, title, text, [done = std::move(done)](bool) {
        if (done) done();
    });
}

void show_confirm_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void(bool)> answer) {
    show(parent, GTK_BUTTONS_OK_CANCEL, title, text, std::move(answer));
}

}  // namespace tavrin::platform
