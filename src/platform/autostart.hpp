// The current user's start-at-login entry for this program, and the MSIX package test.
// Windows: the REG_SZ value "Zelvaro Server" under the current user's Run key
// (HKEY_CURRENT_USER, Software\Microsoft\Windows\CurrentVersion\Run; opened, never created);
// its data is "<exe>" with " --minimized" appended when asked. Linux: the XDG autostart
// desktop entry zelvaro-server.desktop, whose Exec line starts the executable the same way.
// The entry's presence alone means "on"; its content is never read back.
#pragma once

#include <filesystem>

namespace zs::platform {

struct AutoStartPlace {
  // Linux: the folder of autostart entries; empty: $XDG_CONFIG_HOME/autostart (an absolute
  // value only), else ~/.config/autostart. Windows: unused.
  std::filesystem::path folder;
};

// True when the entry exists, whatever it holds.
bool auto_start_entry_exists(const AutoStartPlace& place = {});

// Writes (or replaces) the entry so that it starts `executable`, with the flag "--minimized"
// when `minimized`. Linux creates the autostart folder when it is missing. False on any failure.
bool write_auto_start_entry(const std::filesystem::path& executable, bool minimized,
                            const AutoStartPlace& place = {});

// Deletes the entry. False on any failure, also when there was no entry.
bool delete_auto_start_entry(const AutoStartPlace& place = {});

// Opens the Startup apps page of the Windows Settings application through the command
// interpreter ("start ms-settings:startupapps"). Failures are ignored. No effect on Linux.
void open_startup_apps_page();

}  // namespace zs::platform
