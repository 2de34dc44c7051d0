#include "platform/autostart.hpp"

#include "platform/linux/desktop_entry.hpp"
#include "platform/process_env.hpp"
#include "platform/regular_file.hpp"

#include <string>
#include <system_error>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

fs::path autostart_folder(const AutoStartPlace& place) {
  if (!place.folder.empty()) return place.folder;
  // A relative XDG_CONFIG_HOME is passed over and the home folder is tried next.
  if (const auto config = get_env("XDG_CONFIG_HOME"); config && !config->empty()) {
    fs::path base(*config);
    if (base.is_absolute()) return base / "autostart";
  }
  if (const auto home = home_folder()) return *home / ".config" / "autostart";
  return {};
}

fs::path entry_file(const AutoStartPlace& place) {
  const fs::path folder = autostart_folder(place);
  if (folder.empty()) return {};
  return folder / AUTOSTART_FILE_NAME;
}

}  // namespace

// Escapes in two layers, because the reader undoes them in turn: first the quoting of an Exec
// argument, then the escapes of a desktop file string. A dollar sign thus gets two backslashes
// before it, and one backslash becomes four. A percent sign is doubled, as a single one would
// start a field code.
std::string desktop_exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (const char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(const fs::path& executable, bool minimized) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelvaro Server\n"
      "Exec=";
  text += desktop_exec_argument(executable.string());
  if (minimized) text += " --minimized";
  text += "\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

bool auto_start_entry_exists(const AutoStartPlace& place) {
  try {
    const fs::path file = entry_file(place);
    std::error_code ec;
    // The link itself is examined, so a dangling symlink still counts as an entry; a failed query
    // counts as none.
    return !file.empty() && fs::exists(fs::symlink_status(file, ec));
  } catch (...) {
    return false;
  }
}

bool write_auto_start_entry(const fs::path& executable, bool minimized, const AutoStartPlace& place) {
  try {
    const fs::path file = entry_file(place);
    if (file.empty() || executable.empty()) return false;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return false;
    const std::string text = desktop_entry_text(executable, minimized);
    // Through a temporary file made anew (a link planted at its name is removed, not followed)
    // and flushed before it takes the entry's name.
    fs::path tmp = file;
    tmp += ".tmp";
    const NewFileWrite written = write_new_regular_file(tmp, text);
    if (written.error) {
      if (written.step != "open") fs::remove(written.made, ec);
      return false;
    }
    if (replace_regular_file(written.made, file)) {
      std::error_code ignored;
      fs::remove(written.made, ignored);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool delete_auto_start_entry(const AutoStartPlace& place) {
  try {
    const fs::path file = entry_file(place);
    if (file.empty()) return false;
    std::error_code ec;
    // A missing file gives false without setting ec, hence both are checked.
    const bool removed = fs::remove(file, ec);
    return removed && !ec;
  } catch (...) {
    return false;
  }
}


void open_startup_apps_page() {}

}  // namespace zs::platform
