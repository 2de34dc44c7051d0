#include "desktop/server_gui.hpp"

#include "desktop/panel_records.hpp"
#include "platform/local_address.hpp"

#include <chrono>
#include <exception>

namespace zs::desktop {

using namespace std::chrono_literals;

std::string get_local_ip_sync() {
  try {
    // Loopback is the answer both when the lookup finds nothing and when it throws.
    return platform::route_local_ipv4().value_or("127.0.0.1");
  } catch (...) {
    return "127.0.0.1";
  }
}

ServerGUI::ServerGUI(std::string url, DesktopDeps deps)
    : deps_(std::move(deps)), api(deps_), html_url(std::move(url)) {}

void ServerGUI::start(bool hidden) {
  platform::PanelWindowOptions options;
  options.title = std::string(PANEL_TITLE);
  options.url = html_url;
  options.width = 850;
  options.height = 600;
  options.min_width = 360;
  options.min_height = 200;
  options.background = "#000000";
  options.hidden = hidden;
  options.data_folder = deps_.web_data_folder;
  deps_.run_panel(
      options, [this](const std::string& method, const Json& args) { _bridge_call(method, args); },
      [this](platform::PanelWindow& w) { _background_tasks(&w); });
}

void ServerGUI::_background_tasks(platform::PanelWindow* w) {
  // Stored first, because send_initial_data, check_queue and _update_stats all read the window
  // from this member.
  window = w;
  api.window = w;
  is_open = true;  // also when the window was created hidden
  deps_.state->monitoring_active = true;
  deps_.sleep(500ms);
  send_initial_data();
  if (w != nullptr) {
    try {
      w->maximize();
      api.is_maximized = true;
    } catch (...) {
      // Not maximised: the flag stays as it was.
    }
  }
  // Ten sleeps of 100 ms put regular stats updates about a second apart, plus the time the work
  // takes, while commands are checked on every pass.
  int passes = 0;
  while (deps_.state->monitoring_active) {
    check_queue();
    // exchange reads and clears the flag in one step, so a page that connects during the sends
    // below is served on the next pass.
    if (_page_connected.exchange(false)) {
      send_initial_data();
      _update_stats();
      passes = 0;
    } else if (passes >= 10) {
      _update_stats();
      passes = 0;
    }
    deps_.sleep(100ms);
    ++passes;
  }
}

void ServerGUI::_bridge_call(const std::string& method, const Json& args) {
  if (method == platform::PAGE_CONNECTED_EVENT) {
    // Only noted here; the loop then sends the settings and stats.
    _page_connected = true;
    return;
  }
  api.call(method, args);
}

void ServerGUI::check_queue() {
  while (auto command = queue.get_nowait()) {
    platform::PanelWindow* w = window.load();
    if (*command == "show") {
      if (w != nullptr) {
        try {
          w->show();
          w->restore();
        } catch (...) {
        }
      }
      // Set even when the window is null or throws, since _update_stats sends nothing while this
      // is false.
      is_open = true;
    } else if (*command == "hide") {
      if (w != nullptr) {
        try {
          w->hide();
        } catch (...) {
        }
      }
      is_open = false;
    } else if (*command == "quit") {
      api.quit_app();
    }
    // Anything else is dropped.
  }
}

void ServerGUI::send_initial_data() {
  try {
    const Json settings =
        panel_settings(deps_.load_config(), deps_.is_auto_start_enabled(), deps_.system_language());
    if (auto* w = window.load()) w->evaluate_script(load_settings_script(settings));
  } catch (const std::exception& e) {
    // Logged and not rethrown, so a failed send does not end the loop in _background_tasks.
    deps_.log_error(std::string("Error sending initial data: ") + e.what());
  } catch (...) {
    deps_.log_error("Error sending initial data: unknown error");
  }
}

void ServerGUI::_update_stats() {
  try {
    std::optional<AddressChoice> choice;
    if (deps_.address_choice) choice = deps_.address_choice();
    const std::string ip = choice ? choice->address.value_or("127.0.0.1") : deps_.local_ip();
    const std::string port = deps_.port_text();
    if (!_cached_qr || !_last_ip || ip != *_last_ip) {
      // A code that fails to build leaves the last address, so the next update tries again.
      std::string qr = deps_.make_qr(ip, port);
      _cached_qr = std::move(qr);
      _last_ip = ip;
    }
    const ServerStats stats = deps_.state->stats();
    const Json server_error = deps_.server_failure ? deps_.server_failure() : Json();
    const Json missing = deps_.sources ? missing_sources(deps_.sources()) : Json();
    const Json data = panel_data(ip, *_cached_qr, static_cast<std::int64_t>(deps_.state->client_count()),
                                 stats.game, server_error, missing,
                                 deps_.frame_capture ? deps_.frame_capture->record() : Json(),
                                 choice ? &choice->reachable : nullptr,
                                 choice ? choice->preferred.value_or("") : std::string());
    auto* w = window.load();
    if (w != nullptr && is_open) w->evaluate_script(update_data_script(data));
  } catch (const std::exception& e) {
    deps_.log_error(std::string("Update error: ") + e.what());
  } catch (...) {
    deps_.log_error("Update error: unknown error");
  }
}

}  // namespace zs::desktop
