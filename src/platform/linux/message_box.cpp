/*
 * Shows a message in a modal GTK dialog if GTK is built in and a display is available, and
 * otherwise writes one "title: text" line to stderr. The dialog path blocks the caller until the
 * user closes it.
 */
#include "platform/message_box.hpp"

#if ZS_HAVE_GTK
#include "platform/display.hpp"

#include <gtk/gtk.h>
#endif

#include <cstdio>
#include <string>

namespace zs::platform {

void show_message_box(std::string_view text, std::string_view title, unsigned style) {
#if ZS_HAVE_GTK
  if (display_available()) {
    const std::string body(text);
    const std::string caption(title);
    // Only bits 4 to 6 choose the icon: 0x11 & 0x70 is 16, an error.
    const GtkMessageType type = (style & 0x70U) == 16U ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    // The "%s" keeps percent signs in the text from being read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Let the window go from the screen before the caller goes on (or the process ends).
    while (gtk_events_pending() != FALSE) gtk_main_iteration();
    return;
  }
#else
  (void)style;
#endif
  const std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zs::platform
