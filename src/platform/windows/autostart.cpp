/*
 * Starts the program at logon through one value under the current user's Run key. Checking,
 * writing and deleting each open that key through a scoped handle and report failure as false; the
 * AutoStartPlace argument is ignored. Opening the startup apps page is separate and reports
 * nothing.
 */
#include "platform/autostart.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace zs::platform {
namespace {

constexpr const wchar_t* REGISTRY_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Zelvaro Server";  // APP_NAME

class RegKey {
 public:
  explicit RegKey(REGSAM access) {
    // Opens without creating, so a missing or refused key leaves a null handle that callers must
    // test.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, REGISTRY_KEY, 0, access, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~RegKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

bool auto_start_entry_exists(const AutoStartPlace&) {
  RegKey key(KEY_READ);
  if (key.get() == nullptr) return false;
  return RegQueryValueExW(key.get(), VALUE_NAME, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool write_auto_start_entry(const std::filesystem::path& executable, bool minimized,
                            const AutoStartPlace&) {
  try {
    if (executable.empty()) return false;
    // The quotes keep a path with spaces as one argument, apart from --minimized.
    std::wstring command = L"\"" + executable.wstring() + L"\"";
    if (minimized) command += L" --minimized";
    RegKey key(KEY_SET_VALUE);
    if (key.get() == nullptr) return false;
    // REG_SZ sizes are in bytes and include the terminator: 10 characters give (10 + 1) * 2 = 22.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), VALUE_NAME, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(command.c_str()), bytes) == ERROR_SUCCESS;
  } catch (...) {
    return false;
  }
}

bool delete_auto_start_entry(const AutoStartPlace&) {
  RegKey key(KEY_SET_VALUE);
  if (key.get() == nullptr) return false;
  // Also false when the value was already absent.
  return RegDeleteValueW(key.get(), VALUE_NAME) == ERROR_SUCCESS;
}

void open_startup_apps_page() {
  try {
    std::vector<wchar_t> system(MAX_PATH);
    const UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    // When the buffer is too small, n is the size required, not a length written.
    if (n == 0 || n >= system.size()) return;
    const std::wstring cmd_exe = std::wstring(system.data(), n) + L"\\cmd.exe";
    // start is a cmd built-in, hence cmd.exe; CreateProcessW may modify this buffer, so it must be
    // writable.
    std::wstring line = L"\"" + cmd_exe + L"\" /c start ms-settings:startupapps";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(cmd_exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  } catch (...) {
    // Opening the page is a courtesy; the registry step runs regardless.
  }
}

}  // namespace zs::platform
