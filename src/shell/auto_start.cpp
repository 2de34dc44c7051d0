/*
 * Switches starting at login on and off by writing or deleting the platform's entry, and reports
 * its state. No state is cached; enabling also reads the configuration file to choose the
 * command's options.
 */
#include "shell/auto_start.hpp"

#include "platform/process_env.hpp"
#include "shell/settings.hpp"

namespace zs {

bool is_msix_packaged_in(const std::filesystem::path& executable_folder) {
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as unpackaged instead of
  // throwing.
  return std::filesystem::exists(executable_folder / "AppxManifest.xml", ec);
}

bool is_msix_packaged() {
  try {
    return is_msix_packaged_in(platform::executable_path().parent_path());
  } catch (...) {
    return false;
  }
}

bool is_auto_start_enabled(const platform::AutoStartPlace& place) {
  return platform::auto_start_entry_exists(place);
}

bool enable_auto_start_for(const std::filesystem::path& executable,
                           const std::filesystem::path& config_file,
                           const platform::AutoStartPlace& place) {
  if (is_msix_packaged()) platform::open_startup_apps_page();
  // Read at the moment of writing, so changing the setting later does not by itself alter an
  // existing entry.
  const bool minimized = config_flag(load_config(config_file), SETTING_START_MINIMIZED);
  return platform::write_auto_start_entry(executable, minimized, place);
}

bool enable_auto_start(const std::filesystem::path& config_file,
                       const platform::AutoStartPlace& place) {
  try {
    return enable_auto_start_for(platform::executable_path(), config_file, place);
  } catch (...) {
    return false;
  }
}

bool disable_auto_start(const platform::AutoStartPlace& place) {
  if (is_msix_packaged()) platform::open_startup_apps_page();
  return platform::delete_auto_start_entry(place);
}

}  // namespace zs
