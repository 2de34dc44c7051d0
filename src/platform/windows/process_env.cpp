/*
 * Looks up environment variables, the user's profile folder and the path of the running program.
 * The profile folder comes from the shell, with USERPROFILE as the fallback.
 */
#include "platform/process_env.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <vector>

namespace zs::platform {

std::optional<std::string> get_env(std::string_view name) {
  const wchar_t* value = _wgetenv(win::widen(name).c_str());
  // An unset variable gives nothing.
  if (value == nullptr) return std::nullopt;
  return win::narrow(value);
}

std::optional<std::filesystem::path> home_folder() {
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)) && folder != nullptr) {
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
  }
  if (folder != nullptr) CoTaskMemFree(folder);
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
    return std::filesystem::path(profile);
  }
  return std::nullopt;
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  // Doubling from MAX_PATH (260), the eighth attempt has 33280 characters, more than the longest
  // path Windows allows (about 32767).
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result that fills the whole buffer means the path was cut off, so only a smaller count is
    // complete.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);  // truncated: try a larger buffer
  }
  return {};
}

}  // namespace zs::platform
