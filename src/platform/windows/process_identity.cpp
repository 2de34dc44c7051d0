#include "platform/process_identity.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <cstdio>

namespace zs::platform {

void set_app_user_model_id(const std::string& id) {
  SetCurrentProcessExplicitAppUserModelID(win::widen(id).c_str());
}

void hide_console_window() {
  if (HWND console = GetConsoleWindow(); console != nullptr) ShowWindow(console, SW_HIDE);
}

namespace {

// A windowed process starts without standard handles, and its C streams are unattached.
// (_get_osfhandle is not asked: the runtime treats a closed descriptor as an invalid
// parameter and may end the process.)
bool has_stream(FILE* stream, DWORD std_handle) {
  if (_fileno(stream) < 0) return false;
  HANDLE handle = GetStdHandle(std_handle);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void ensure_standard_streams() {
  if (!has_stream(stdin, STD_INPUT_HANDLE)) std::freopen("NUL", "r", stdin);
  if (!has_stream(stdout, STD_OUTPUT_HANDLE)) std::freopen("NUL", "w", stdout);
  if (!has_stream(stderr, STD_ERROR_HANDLE)) std::freopen("NUL", "w", stderr);
}

}  // namespace zs::platform
