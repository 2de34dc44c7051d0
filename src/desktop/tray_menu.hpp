// The tray: the icon with its seven-item menu. The items only post to the panel command
// queue ("show", "quit") and switch start-with-login; the tray never calls the window.
#pragma once

#include "desktop/server_gui.hpp"
#include "platform/tray.hpp"

#include <string>
#include <vector>

namespace zs::desktop {

inline constexpr std::string_view TRAY_STATUS_TEXT = "Zelvaro Server: Online";
// Thirteen U+2500 BOX DRAWINGS LIGHT HORIZONTAL.
inline constexpr std::string_view TRAY_SEPARATOR =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

std::string get_status_text();
// The status line: get_status_text while the server serves; once the server thread has
// failed, "Zelvaro Server: " and why, in the start-up language.
std::string get_status_text(const DesktopDeps& deps);

// is_auto_start_enabled, then disable when on or enable when off; the result is ignored.
void toggle_auto_start_tray(const DesktopDeps& deps);

// Status line, separator, open_panel (default), separator, start_with_windows (check),
// separator, exit; the three texts looked up once, now.
std::vector<platform::TrayMenuItem> build_tray_menu(ServerGUI& gui);

// Body of the tray thread: returns when the icon was stopped or could not be made (then
// "Tray Thread Failed: ..." is logged).
void run_tray(ServerGUI& gui);

}  // namespace zs::desktop
