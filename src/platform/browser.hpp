// The user's web browser.
//
// open_in_browser: the default browser. Linux: xdg-open, started detached without a shell (its
// exit is collected in the background). Windows: ShellExecuteW "open". Callers pass only http
// and https addresses; failures are ignored.
//
// open_app_window: a chromeless application window of a Chromium-based browser showing one
// address (`--app=<url> --window-size=<w>,<h>`), for the panel when the build has no embedded
// web view. Linux: the first of APP_WINDOW_BROWSERS found on PATH. Windows: Edge (msedge.exe)
// from the "App Paths" registration of the current user, then of the machine, then its usual
// folders under Program Files. Without such a browser: the default browser with the plain
// address. The browser is started without a shell, its arguments passed one by one, and
// without the program's handles; failures are ignored.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs::platform {

void open_in_browser(const std::string& url);

// Linux: the program names tried, in this order.
inline constexpr std::array<std::string_view, 6> APP_WINDOW_BROWSERS = {
    "chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge",
    "microsoft-edge-stable"};

// The arguments after the program name.
inline std::vector<std::string> app_window_arguments(const std::string& url, int width, int height) {
  return {"--app=" + url, "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
}

// The browser open_app_window would start, or none (then it falls back to open_in_browser).
std::optional<std::filesystem::path> find_app_window_browser();

void open_app_window(const std::string& url, int width, int height);

}  // namespace zs::platform
