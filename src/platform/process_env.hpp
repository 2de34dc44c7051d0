// The process's environment as plain values: environment variables (UTF-8), the user's home
// folder and the path of the running executable. Empty value: the variable or folder is not
// known to the OS.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zs::platform {

// True where per-user data follows the XDG layout ($XDG_DATA_HOME, else ~/.local/share);
// false where the home folder itself is the fallback base (Windows).
#ifdef _WIN32
inline constexpr bool USES_XDG_DATA_HOME = false;
#else
inline constexpr bool USES_XDG_DATA_HOME = true;
#endif

// The variable's value, also when it is set to an empty text; empty when it is not set.
std::optional<std::string> get_env(std::string_view name);
// Linux: $HOME, else the password database. Windows: the profile folder, else %USERPROFILE%.
std::optional<std::filesystem::path> home_folder();
// Absolute path of the running executable; empty path when the OS cannot tell.
std::filesystem::path executable_path();

}  // namespace zs::platform
