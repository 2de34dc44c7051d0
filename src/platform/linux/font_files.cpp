/*
 * Builds the list of font folders that exist on this machine, the system-wide ones first and then
 * the user's.
 */
#include "platform/font_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zs::platform {

std::vector<std::filesystem::path> font_folders() noexcept {
  std::vector<std::filesystem::path> out;
  try {
    std::vector<std::filesystem::path> candidates = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; with it unset or relative, HOME=/home/u gives
    // /home/u/.local/share/fonts.
    if (data_home != nullptr && data_home[0] == '/') {
      candidates.emplace_back(std::filesystem::path(data_home) / "fonts");
    } else if (home != nullptr && home[0] == '/') {
      candidates.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
    }
    if (home != nullptr && home[0] == '/') candidates.emplace_back(std::filesystem::path(home) / ".fonts");
    for (const auto& dir : candidates) {
      std::error_code ec;
      if (!std::filesystem::is_directory(dir, ec)) continue;
      if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
    }
  } catch (...) {
  }
  // After an exception this holds whatever was gathered so far.
  return out;
}

}  // namespace zs::platform
