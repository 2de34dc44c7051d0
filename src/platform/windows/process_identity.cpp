#include "platform/process_identity.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <shobjidl.h>

#include <cstdio>

#include <fcntl.h>
#include <io.h>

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

// The null device as descriptor `fd`, `stream` on it and as the standard handle `std_handle`.
// A stream that was never attached (descriptor -2, as the runtime leaves a windowed program's
// streams) cannot be reopened: the descriptor is made first and the stream pointed at it,
// then reopened as usual. (The universal runtime reopens such a stream itself and keeps its
// FILE opaque.)
void attach_null_device(FILE* stream, int fd, const char* mode, DWORD std_handle) {
  if (_fileno(stream) < 0) {
    const int null_fd = _open("NUL", mode[0] == 'r' ? _O_RDONLY : _O_WRONLY);
    if (null_fd < 0) return;
    if (null_fd != fd) {
      const int moved = _dup2(null_fd, fd);
      _close(null_fd);
      if (moved != 0) return;
    }
#if !defined(_UCRT)
    stream->_file = fd;
#endif
  }
  if (std::freopen("NUL", mode, stream) == nullptr) return;
  const int now = _fileno(stream);
  if (now >= 0) SetStdHandle(std_handle, reinterpret_cast<HANDLE>(_get_osfhandle(now)));
}

}  // namespace

void ensure_standard_streams() {
  if (!has_stream(stdin, STD_INPUT_HANDLE)) attach_null_device(stdin, 0, "r", STD_INPUT_HANDLE);
  if (!has_stream(stdout, STD_OUTPUT_HANDLE)) attach_null_device(stdout, 1, "w", STD_OUTPUT_HANDLE);
  if (!has_stream(stderr, STD_ERROR_HANDLE)) attach_null_device(stderr, 2, "w", STD_ERROR_HANDLE);
}

}  // namespace zs::platform
