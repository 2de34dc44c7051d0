/*
 * Reports the id of the process that owns the foreground window, or nothing when there is no such
 * window.
 */
#include "platform/foreground.hpp"

#include <windows.h>

namespace zs::platform {

std::optional<std::int64_t> foreground_process_id() noexcept {
  HWND window = GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(window, &pid) == 0 || pid == 0) return std::nullopt;
  return static_cast<std::int64_t>(pid);
}

}  // namespace zs::platform
