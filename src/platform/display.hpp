// Whether this session can show the desktop side (panel window, tray, message dialogs).
// Linux: GTK can be initialised, i.e. the display in DISPLAY (or WAYLAND_DISPLAY) opens; the
// first true call also initialises GTK for the calling thread, which must be the main thread.
// A build without the GUI libraries always answers false. Windows: false until the Windows
// panel exists, so the program runs headless there.
#pragma once

namespace zs::platform {

bool display_available();

}  // namespace zs::platform
