// The panel for a build without an embedded web view: the panel page, served by the program on
// loopback (web/panel_host.hpp has the rules), shown in a browser app window. It keeps the
// contract of platform::run_panel, so the panel controller drives it unchanged:
// - the loop: an event loop of its own on the calling thread, listening on 127.0.0.1 at a free
//   port (never the public server's), until destroy();
// - evaluate_script: sent to every connected page on its event stream and run there; with no
//   page connected it is dropped. Each page that connects gets the event "host" (the window
//   calls it cannot honour) and the BridgeHandler gets PAGE_CONNECTED_EVENT, so the controller
//   sends that page the settings and data it missed;
// - show: the connected pages are told to take the focus; with none, the app window is opened
//   again (not twice within a few seconds while the browser starts). hide: the pages are told
//   to close themselves. restore: nothing to do. minimize, maximize, resize: throw (not
//   available in a browser window). destroy: the pages are told to close, the loop ends;
// - bridge calls run on the loop's thread; a call that throws still answers the page;
// - hidden: nothing is opened until show();
// - at most 16 connections are open, event streams included: a new one takes the place of the
//   one that has waited longest for a request, or is closed at once when all are streams.
// Calls from other threads are carried over to the loop's thread and wait until done there.
#pragma once

#include "platform/panel_window.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace zs::web {

struct BrowserPanelDeps {
  // Opens the app window on `url` (platform::open_app_window). The address carries the
  // window's one-time token: it goes to the browser only, never to a log.
  std::function<void(const std::string& url, int width, int height)> open_window;
  // The per-run secret; new_panel_secret() when not set.
  std::function<std::string()> make_secret;
  // Each window's one-time token (web/panel_host.hpp); new_panel_secret() when not set.
  std::function<std::string()> make_token;
  // How long a connection may take to send a whole request once it waits for one; a connection
  // that sends none in that time is closed.
  std::chrono::milliseconds read_timeout{10000};
};

// As platform::run_panel. Throws std::runtime_error when the page's address is not a file or
// the loopback listener cannot be opened.
void run_browser_panel(const platform::PanelWindowOptions& options, platform::BridgeHandler bridge,
                       std::function<void(platform::PanelWindow&)> background, BrowserPanelDeps deps);

}  // namespace zs::web
