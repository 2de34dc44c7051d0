// The bridge object of the panel page: the only operations the page's script can call.
// Calls arrive on the GUI thread; the window calls are also safe from other threads.
#pragma once

#include "desktop/desktop_deps.hpp"
#include "json/json.hpp"
#include "platform/panel_window.hpp"

#include <atomic>
#include <optional>
#include <string>

namespace zs::desktop {

// A window size from the page: a number truncated toward zero, or a text holding a whole
// decimal number (white space around and a sign allowed); none for anything else or outside
// the int range.
std::optional<int> bridge_integer(const Json& value);

// True for an absolute http or https address (scheme in any letter case, "//" and a host
// after it, no white space or control characters).
bool is_web_address(const Json& url);

class WebviewApi {
 public:
  explicit WebviewApi(const DesktopDeps& deps) : deps_(deps) {}

  std::atomic<platform::PanelWindow*> window{nullptr};
  std::atomic<bool> is_maximized{false};

  void window_minimize();
  void window_maximize();
  void window_hide();
  void window_resize(const Json& width, const Json& height);
  void open_url(const Json& url);
  void open_paypal();
  // Clears monitoring_active, destroys the window, ends the process with status 0.
  void quit_app();
  void toggle_setting(const Json& setting, const Json& value);
  // Starts the frame-capture fix (on a thread of its own) where the system has one.
  void grant_frame_capture();
  // The user's pick of the address shown in the QR code: a private IPv4 address in dotted
  // form is stored as config.json's preferred_address; "" or null removes it (the automatic
  // choice again). Anything else changes nothing. The next panel data shows the outcome.
  void choose_address(const Json& ip);

  // One call from the page: method name and its arguments (missing ones count as null).
  // Unknown methods do nothing.
  void call(const std::string& method, const Json& args);

 private:
  const DesktopDeps& deps_;
};

}  // namespace zs::desktop
