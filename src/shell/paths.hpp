// The program's folders. Storage folder (config.json, server_debug.log): $LOCALAPPDATA, else
// (Linux) $XDG_DATA_HOME or ~/.local/share, (Windows) the home folder; then "ZelvaroServer".
// Resource folder (shipped data files): the executable's folder, or <prefix>/share/zelvaro-server
// for an installed <prefix>/bin executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zs {

struct StorageInputs {
  std::optional<std::filesystem::path> localappdata;   // LOCALAPPDATA
  std::optional<std::filesystem::path> xdg_data_home;  // XDG_DATA_HOME; read only with xdg_layout
  std::optional<std::filesystem::path> home;           // the user's home folder
  bool xdg_layout = true;  // false: the home folder itself is the fallback base
};

// The environment and home folder of this process, converted from UTF-8.
StorageInputs storage_inputs_from_environment();

// The folder that receives "ZelvaroServer"; empty when no base is known. A variable set to an
// empty text counts as not set.
std::optional<std::filesystem::path> storage_base(const StorageInputs& in);

// base/ZelvaroServer: used unchanged when it is a folder already, otherwise created with its
// missing parents. install_folder when there is no base or the folder cannot be created.
std::filesystem::path choose_storage_folder(const StorageInputs& in,
                                            const std::filesystem::path& install_folder);

// CONFIG_FILE and LOG_FILE of a storage folder.
std::filesystem::path config_file_in(const std::filesystem::path& storage_folder);
std::filesystem::path log_file_in(const std::filesystem::path& storage_folder);

// The resource folder for an executable in exe_folder: <prefix>/share/zelvaro-server when
// exe_folder is <prefix>/bin and that folder exists, else exe_folder (the build tree).
std::filesystem::path resource_folder(const std::filesystem::path& exe_folder);

// Path from UTF-8 text (the form in which the platform layer hands over variables).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace zs
