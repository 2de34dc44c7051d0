/*
 * Lists the font folders that exist, the system one first and then the user's own, without
 * repeats. A folder that can't be found or examined is left out, and an exception ends the search
 * with what was collected so far.
 */
#include "platform/font_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace zs::platform {

namespace {

std::filesystem::path known_fonts_folder() {
  PWSTR path = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &path)) && path != nullptr) out = path;
  // The shell wants this freed whether or not the call succeeded, and null is accepted.
  CoTaskMemFree(path);
  if (out.empty()) {
    const wchar_t* windir = _wgetenv(L"WINDIR");
    if (windir != nullptr && windir[0] != L'\0') out = std::filesystem::path(windir) / L"Fonts";
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> font_folders() noexcept {
  std::vector<std::filesystem::path> out;
  try {
    std::vector<std::filesystem::path> candidates;
    candidates.push_back(known_fonts_folder());
    // Fonts installed for one user only (Windows 10 1809 and later).
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local != nullptr && local[0] != L'\0') {
      candidates.push_back(std::filesystem::path(local) / L"Microsoft" / L"Windows" / L"Fonts");
    }
    for (const auto& dir : candidates) {
      std::error_code ec;
      if (dir.empty() || !std::filesystem::is_directory(dir, ec)) continue;
      // Compares paths as they are spelled, so two spellings of one folder would both be listed.
      if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
    }
  } catch (...) {
  }
  return out;
}

}  // namespace zs::platform
