// The XDG autostart desktop entry of the server, as text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zs::platform {

inline constexpr std::string_view AUTOSTART_FILE_NAME = "zelvaro-server.desktop";

// One Exec argument: inside double quotes, with '"', '`', '$' and '\' preceded by a backslash;
// then, as for every string value of a desktop file, each '\' doubled and newline, tab and
// carriage return written as \n, \t, \r; and '%' doubled (it starts a field code otherwise).
std::string desktop_exec_argument(std::string_view text);

// The whole file: [Desktop Entry] with Type, Name "Zelvaro Server", Exec (the quoted executable,
// then " --minimized" when asked) and X-GNOME-Autostart-enabled=true; a line break after each
// line.
std::string desktop_entry_text(const std::filesystem::path& executable, bool minimized);

}  // namespace zs::platform
