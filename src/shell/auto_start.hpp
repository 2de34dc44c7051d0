// Start-with-login: the four operations behind the panel's and the tray's switch and the
// server-information route. Every call asks the OS afresh; none throws.
#pragma once

#include "platform/autostart.hpp"

#include <filesystem>

namespace zs {

// True when the program runs installed from an MSIX package: "AppxManifest.xml" lies in the
// folder of the running executable.
bool is_msix_packaged();
bool is_msix_packaged_in(const std::filesystem::path& executable_folder);

// True when the start-at-login entry exists (a stale or foreign command counts as on).
bool is_auto_start_enabled(const platform::AutoStartPlace& place = {});

// Under MSIX, first opens the Startup apps page (failures ignored). Then writes the entry: the
// quoted path of the running executable, with " --minimized" when start_minimized is set in
// `config_file` (see is_set). True when the entry was written.
bool enable_auto_start(const std::filesystem::path& config_file,
                       const platform::AutoStartPlace& place = {});

// Under MSIX, first opens the Startup apps page. Then deletes the entry: true when it was
// deleted, false on any failure, also when there was none.
bool disable_auto_start(const platform::AutoStartPlace& place = {});

// enable_auto_start for a given executable (the running one in enable_auto_start).
bool enable_auto_start_for(const std::filesystem::path& executable,
                           const std::filesystem::path& config_file,
                           const platform::AutoStartPlace& place = {});

}  // namespace zs
