// What the desktop side (panel controller, bridge, tray) needs from the rest of the program,
// as replaceable calls: start-up fills them with the real ones, tests with fakes.
#pragma once

#include "common/lan_address.hpp"
#include "common/rgb_image.hpp"
#include "common/source_status.hpp"
#include "desktop/frame_capture_fix.hpp"
#include "hub/shared_state.hpp"
#include "json/json.hpp"
#include "platform/panel_window.hpp"
#include "platform/tray.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zs::desktop {

struct DesktopDeps {
  SharedState* state = nullptr;  // monitoring_active, FPS_SMOOTHING, clients, server_stats

  std::function<void(std::chrono::milliseconds)> sleep;

  // The settings file and start-with-login.
  std::function<Json()> load_config;
  std::function<void(const Json&)> save_config;
  std::function<bool(const Json&)> is_set;  // the settings' truth test of a value
  std::function<bool()> is_auto_start_enabled;
  std::function<bool()> enable_auto_start;
  std::function<bool()> disable_auto_start;
  std::function<std::string()> system_language;  // "pt" or "en"
  std::function<std::string(std::string_view)> t;  // catalogue lookup in the start-up language

  // Once the server thread has failed, why, as {"en": ..., "pt": ...}; null while it serves.
  // May be left empty (no failure to tell).
  std::function<Json()> server_failure;
  // What each source of values is doing (the program's board). May be left empty (the panel
  // then says nothing of sources).
  std::function<std::vector<SourceStatus>()> sources;

  // The frame-capture rights fix; none where the system has no such fix (Linux).
  std::shared_ptr<FrameCaptureFix> frame_capture;

  std::function<std::string()> local_ip;   // get_local_ip_sync
  // The address choice (common/lan_address.hpp) that local_ip stands for, with the reachable
  // addresses the user may pick from. When set it is used instead of local_ip ("127.0.0.1"
  // when it gives no address) and the panel data lists the addresses. May be left empty.
  std::function<AddressChoice()> address_choice;
  std::function<std::string()> port_text;  // FPS_PORT, "8000" when unset
  // The QR code for (ip, port) as base64 PNG; throws on failure.
  std::function<std::string(const std::string& ip, const std::string& port)> make_qr;

  std::function<void(const std::string& url)> open_browser;
  std::string donation_url;

  std::function<void(std::string_view message)> log_info;
  std::function<void(std::string_view message)> log_error;
  std::function<void(std::string_view message, std::exception_ptr failure)> log_error_with_details;
  // Ends the process at once with status 0 (platform::end_process_now).
  std::function<void()> exit_process;

  // The web view facility and the tray facility.
  std::function<void(const platform::PanelWindowOptions&, platform::BridgeHandler,
                     std::function<void(platform::PanelWindow&)>)>
      run_panel;
  std::filesystem::path web_data_folder;  // the web view's persistent storage
  std::function<RgbImage()> create_tray_icon;
  std::function<void(const platform::TrayIconSpec&)> run_tray_icon;
};

}  // namespace zs::desktop
