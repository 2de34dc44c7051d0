/*
 * Initialises GTK on the first call and remembers whether that succeeded.
 */
#include "platform/display.hpp"

#include <gtk/gtk.h>

namespace zs::platform {

bool display_available() {
  static const bool available = gtk_init_check(nullptr, nullptr) != FALSE;
  return available;
}

}  // namespace zs::platform
