/*
 * Opens URLs on the desktop, either with the shell's default handler or in an Edge window started
 * with the arguments from app_window_arguments. The search for msedge.exe tries the registry first
 * and the Program Files folders second, and accepts a path only if a regular file is there. When
 * no browser is found or its process can't be created, the app window falls back to the plain
 * shell open.
 */
#include "platform/browser.hpp"

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <system_error>

namespace zs::platform {
namespace {

constexpr const wchar_t* EDGE_APP_PATH =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The error_code overload keeps a failed lookup from throwing, so a path that can't be examined
// counts as no file.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The default value of the registration (a REG_EXPAND_SZ one comes expanded), without the
// quotes some installers put around it.
std::optional<std::filesystem::path> registered_path(HKEY root) {
  std::wstring value(1024, L'\0');
  // The size is in bytes: 1024 wide characters make 2048. A longer value fails the call and reads
  // as not registered.
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, EDGE_APP_PATH, nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // The trailing nulls must be gone by now, or the last character would never be the quote. A
  // quoted `C:\a.exe` has 10 characters, and substr(1, 8) keeps the path.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> program_files_edge(const wchar_t* variable) {
  const wchar_t* base = _wgetenv(variable);
  if (base == nullptr || base[0] == L'\0') return std::nullopt;
  return std::filesystem::path(base) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
}

}  // namespace

void open_in_browser(const std::string& url) {
  ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::optional<std::filesystem::path> find_app_window_browser() {
  // The current user's registration first, as the shell itself looks them up.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto path = registered_path(root); path && is_file(*path)) return path;
  }
  for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    if (auto path = program_files_edge(variable); path && is_file(*path)) return path;
  }
  return std::nullopt;
}

void open_app_window(const std::string& url, int width, int height) {
  if (auto browser = find_app_window_browser()) {
    const std::wstring program = browser->wstring();
    std::wstring line;
    win::append_quoted(line, program);
    for (const auto& argument : app_window_arguments(url, width, height)) {
      win::append_quoted(line, win::widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the mutable buffer of `line`.
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) != FALSE) {
      // Closing both handles doesn't end the browser; keeping them would leak two per window.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      return;
    }
  }
  open_in_browser(url);
}

}  // namespace zs::platform
