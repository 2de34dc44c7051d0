// The process that owns the foreground window. Windows: GetForegroundWindow +
// GetWindowThreadProcessId. Linux: the X11 _NET_ACTIVE_WINDOW's _NET_WM_PID when a display
// is present. Empty value: no process (no window, no display, or a failed call).
#pragma once

#include <cstdint>
#include <optional>

namespace zs::platform {

std::optional<std::int64_t> foreground_process_id() noexcept;

}  // namespace zs::platform
