// The panel controller: the panel window with its page, the command queue through which the
// tray asks for "show" and "quit" (the controller also takes "hide"), and the background
// routine that serves the queue every 0.1 s and sends the page its data about once a second.
#pragma once

#include "desktop/command_queue.hpp"
#include "desktop/desktop_deps.hpp"
#include "desktop/webview_api.hpp"
#include "platform/panel_window.hpp"

#include <atomic>
#include <optional>
#include <string>

namespace zs::desktop {

inline constexpr std::string_view PANEL_TITLE = "Zelvaro Server";

// The local IPv4 address from the route probe (a UDP socket connected to 8.8.8.8:80, nothing
// sent); "127.0.0.1" when there is none.
std::string get_local_ip_sync();

class ServerGUI {
  const DesktopDeps deps_;  // first: the bridge refers to it

 public:
  ServerGUI(std::string html_url, DesktopDeps deps);
  ServerGUI(const ServerGUI&) = delete;
  ServerGUI& operator=(const ServerGUI&) = delete;

  CommandQueue queue;
  WebviewApi api;
  std::atomic<bool> is_open{false};
  std::atomic<platform::PanelWindow*> window{nullptr};
  const std::string html_url;
  // Set when the host reports a page that connected after the start (PAGE_CONNECTED_EVENT):
  // the routine's next pass sends it the panel settings and the panel data.
  std::atomic<bool> _page_connected{false};
  // The address the cached QR code was made for, and its base64 PNG (routine thread only).
  std::optional<std::string> _last_ip;
  std::optional<std::string> _cached_qr;

  // Creates the window (hidden when asked) and runs the GUI loop on this thread until it ends;
  // the routine runs on the facility's background thread. Errors reach the caller.
  void start(bool hidden);

  // The background routine: store the window, is_open and monitoring_active true, 0.5 s, the
  // panel settings, maximise, then every 0.1 s the queue and every tenth pass the panel data,
  // while monitoring_active holds. A page that connected since the last pass gets the panel
  // settings and the panel data at once (the regular updates then follow ten passes later).
  void _background_tasks(platform::PanelWindow* window);
  void check_queue();
  // What the window facility hands to the bridge: PAGE_CONNECTED_EVENT, or a call for `api`.
  void _bridge_call(const std::string& method, const Json& args);
  void send_initial_data();
  void _update_stats();

  const DesktopDeps& deps() const { return deps_; }
};

}  // namespace zs::desktop
