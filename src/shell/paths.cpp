/*
 * Works out where the program keeps its settings and log and where it finds its shipped files.
 * storage_inputs_from_environment gathers the candidates, storage_base ranks them without touching
 * the disk, and choose_storage_folder creates the folder or falls back to install_folder.
 */
#include "shell/paths.hpp"

#include "common/app_constants.hpp"
#include "platform/process_env.hpp"

#include <string>
#include <system_error>

namespace zs {

namespace fs = std::filesystem;

namespace {

// An empty path must not pass as a base: joined with the folder name it would give a path relative
// to the working directory.
bool has_value(const std::optional<fs::path>& p) { return p && !p->empty(); }

std::optional<fs::path> env_path(const char* name) {
  auto value = platform::get_env(name);
  if (!value) return std::nullopt;
  return path_from_utf8(*value);
}

}  // namespace

// Goes through char8_t because a path built from plain char would be read in the native narrow
// encoding on Windows.
fs::path path_from_utf8(std::string_view text) {
  std::u8string u8(text.size(), u8'\0');
  for (std::size_t i = 0; i < text.size(); ++i) u8[i] = static_cast<char8_t>(text[i]);
  return fs::path(u8);
}

StorageInputs storage_inputs_from_environment() {
  StorageInputs in;
  in.localappdata = env_path("LOCALAPPDATA");
  in.xdg_layout = platform::USES_XDG_DATA_HOME;
  if (in.xdg_layout) in.xdg_data_home = env_path("XDG_DATA_HOME");
  in.home = platform::home_folder();
  return in;
}

std::optional<fs::path> storage_base(const StorageInputs& in) {
  if (has_value(in.localappdata)) return *in.localappdata;
  if (in.xdg_layout) {
    if (has_value(in.xdg_data_home)) return *in.xdg_data_home;
    if (has_value(in.home)) return *in.home / ".local" / "share";
    return std::nullopt;
  }
  if (has_value(in.home)) return *in.home;
  return std::nullopt;
}

fs::path choose_storage_folder(const StorageInputs& in, const fs::path& install_folder) {
  const auto base = storage_base(in);
  if (!base) return install_folder;
  const fs::path folder = *base / path_from_utf8(STORAGE_FOLDER_NAME);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  fs::create_directories(folder, ec);
  // Checked again because something other than a folder may hold that name; the error_code
  // overloads report failures without throwing.
  if (ec || !fs::is_directory(folder, ec)) return install_folder;
  return folder;
}

fs::path config_file_in(const fs::path& storage_folder) { return storage_folder / "config.json"; }

fs::path log_file_in(const fs::path& storage_folder) { return storage_folder / "server_debug.log"; }

fs::path resource_folder(const fs::path& exe_folder) {
  // A trailing separator makes filename() empty, so "/usr/bin/" does not match while "/usr/bin"
  // does.
  if (exe_folder.filename() == "bin") {
    const fs::path installed = exe_folder.parent_path() / "share" / "zelvaro-server";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
  }
  return exe_folder;
}

}  // namespace zs
