// Whether this session can show the desktop side (panel window, tray, message dialogs).
// Linux: GTK can be initialised, i.e. the display in DISPLAY (or WAYLAND_DISPLAY) opens; the
// first true call also initialises GTK for the calling thread, which must be the main thread.
// A build without the GUI libraries always answers false. Windows: the process's window
// station is visible (an interactive session; a service's is not).
#pragma once

namespace zs::platform {

bool display_available();

}  // namespace zs::platform
