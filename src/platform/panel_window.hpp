// The panel window: a frameless top-level window holding a web view that shows one local page,
// a bridge through which the page's script calls the program, and script evaluation in the
// page. Linux: GTK 3 + WebKitGTK 4.1. Windows, and a Linux build without WebKitGTK: no embedded
// web view (embedded_web_view_available() is false and run_panel throws); the program then
// shows the same page in a browser app window served on loopback (web/browser_panel.hpp),
// through the same PanelWindow and BridgeHandler contract.
//
// The page reaches the bridge as window.bridge.<method>(...args), which returns a Promise that
// resolves with null once the program has handled the call. The methods are
// BRIDGE_METHODS; "window_drag" (no arguments, called on a press in the page's own title bar)
// starts moving the window and is handled by the facility itself.
#pragma once

#include "json/json.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zs::platform {

inline constexpr std::array<std::string_view, 11> BRIDGE_METHODS = {
    "window_minimize", "window_maximize", "window_hide",         "window_resize",
    "open_url",        "open_paypal",     "quit_app",            "toggle_setting",
    "grant_frame_capture", "retry_frame_capture", "choose_address"};
inline constexpr std::string_view WINDOW_DRAG_METHOD = "window_drag";
// Not a page's call: a host whose page loads on its own time (the browser window opens seconds
// after start, and may be closed and opened again) hands this to the BridgeHandler, with no
// arguments, each time a page has connected; that page has seen nothing evaluated before.
inline constexpr std::string_view PAGE_CONNECTED_EVENT = "page_connected";

// Whether this build has the embedded web view (run_panel works when there is a display).
bool embedded_web_view_available();

struct PanelWindowOptions {
  std::string title;
  std::string url;  // file:///... of the page
  int width = 850;
  int height = 600;
  int min_width = 360;
  int min_height = 200;
  std::string background = "#000000";
  bool hidden = false;  // created without being shown
  // The web view's persistent storage (local storage, cookies, cache) lives under this folder;
  // empty: the web view's default place.
  std::filesystem::path data_folder;
};

// The window as seen from any thread. Each call is carried out on the GUI thread and waits
// until it has been (evaluate_script waits until the script was handed to the page, not for
// its result). Throws std::runtime_error when the window is gone or the GUI thread does not
// take the call.
class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  virtual void show() = 0;      // maps the window and raises it
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void restore() = 0;   // neither minimised nor maximised
  virtual void resize(int width, int height) = 0;
  virtual void evaluate_script(const std::string& script) = 0;
  virtual void destroy() = 0;
};

// method (one of BRIDGE_METHODS, or whatever else a page posts) and its arguments as a JSON
// array; called on the GUI thread.
using BridgeHandler = std::function<void(const std::string& method, const Json& args)>;

// Creates the window, loads the page, runs the GUI loop on the calling thread and, once the
// loop runs, calls background(window) on a new thread. Returns when the loop ends (the window
// was destroyed). Throws std::runtime_error when the window cannot be made.
void run_panel(const PanelWindowOptions& options, BridgeHandler bridge,
               std::function<void(PanelWindow&)> background);

}  // namespace zs::platform
