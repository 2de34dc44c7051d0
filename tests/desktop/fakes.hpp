// Fakes for the desktop tests: a window that writes down every call, and a set of desktop
// calls over in-memory settings, start-with-login state, clock and log.
#pragma once

#include "desktop/desktop_deps.hpp"
#include "platform/panel_window.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zs::desktop::testing {

// Keeps a reference to the caller's event list, which must outlive the window. Given
// Harness::events, window calls, sleeps and exits land in one list, so their relative order can be
// checked.
struct FakeWindow : platform::PanelWindow {
  std::vector<std::string>& events;
  bool fail_maximize = false;
  std::function<void()> on_destroy;
  explicit FakeWindow(std::vector<std::string>& e) : events(e) {}

  void show() override { events.push_back("show"); }
  void hide() override { events.push_back("hide"); }
  void minimize() override { events.push_back("minimize"); }
  // A failing maximize throws before it records, so the list holds no "maximize" for it.
  void maximize() override {
    if (fail_maximize) throw std::runtime_error("no window manager");
    events.push_back("maximize");
  }
  void restore() override { events.push_back("restore"); }
  void resize(int w, int h) override { events.push_back("resize " + std::to_string(w) + "x" + std::to_string(h)); }
  void evaluate_script(const std::string& script) override { events.push_back("eval " + script); }
  // The hook runs before "destroy" is recorded, so events pushed by the hook come first.
  void destroy() override {
    if (on_destroy) on_destroy();
    events.push_back("destroy");
  }
};

// The calls built by deps() capture this harness, so it must outlive them and stay at its address.
struct Harness {
  SharedState state;
  std::vector<std::string> events;  // window calls, sleeps, exits, in order
  Json config = Json{{"start_minimized", false}};
  int loads = 0;
  std::vector<Json> saved;
  bool autostart = false;
  int enables = 0;
  int disables = 0;
  std::string ip = "192.168.1.20";
  std::string port = "8000";
  std::vector<std::string> qr_calls;
  bool qr_fails = false;
  std::vector<std::string> opened;
  std::vector<std::string> errors;
  std::vector<std::string> infos;
  std::function<void(std::chrono::milliseconds)> on_sleep;
  std::function<void(const platform::TrayIconSpec&)> tray_icon;
  std::string language = "en";
  Json server_failure;  // what deps().server_failure hands out; null: the server serves

  // Each call builds a fresh DesktopDeps over the same harness. Most fields are read when a call
  // runs, so a test can change ip, config or qr_fails after deps() and still be obeyed.
  DesktopDeps deps() {
    DesktopDeps d;
    d.state = &state;
    d.sleep = [this](std::chrono::milliseconds ms) {
      events.push_back("sleep " + std::to_string(ms.count()));
      if (on_sleep) on_sleep(ms);
    };
    d.load_config = [this] {
      ++loads;
      return config;
    };
    // Saving keeps the history and also replaces config, so the next load returns what was saved.
    d.save_config = [this](const Json& c) {
      saved.push_back(c);
      config = c;
    };
    // Truth by content: null, false, 0, "" and empty arrays or objects are unset. A non-empty
    // string is set whatever it says, even "false".
    d.is_set = [](const Json& v) {
      if (v.is_boolean()) return v.get<bool>();
      if (v.is_number()) return v.get<double>() != 0;
      if (v.is_string()) return !v.get_ref<const std::string&>().empty();
      if (v.is_array() || v.is_object()) return !v.empty();
      return false;
    };
    d.is_auto_start_enabled = [this] { return autostart; };
    d.enable_auto_start = [this] {
      ++enables;
      autostart = true;
      return true;
    };
    // Returns whether there was anything to turn off: a second call in a row returns false but
    // still adds to disables.
    d.disable_auto_start = [this] {
      ++disables;
      const bool was = autostart;
      autostart = false;
      return was;
    };
    d.system_language = [this] { return language; };
    d.server_failure = [this] { return server_failure; };
    d.t = [](std::string_view key) { return "T(" + std::string(key) + ")"; };
    d.local_ip = [this] { return ip; };
    d.port_text = [this] { return port; };
    // The attempt is recorded before the failure is thrown, so a failed encoding still shows in
    // qr_calls.
    d.make_qr = [this](const std::string& i, const std::string& p) {
      qr_calls.push_back(i + ":" + p);
      if (qr_fails) throw std::runtime_error("encoder failed");
      return "QR(" + i + "," + p + ")";
    };
    d.open_browser = [this](const std::string& url) { opened.push_back(url); };
    d.donation_url = "https://pay.example/donate";
    d.log_info = [this](std::string_view m) { infos.emplace_back(m); };
    d.log_error = [this](std::string_view m) { errors.emplace_back(m); };
    // The exception is dropped; only the message is kept, in the same list as plain errors.
    d.log_error_with_details = [this](std::string_view m, std::exception_ptr) { errors.emplace_back(m); };
    // Only records the exit and returns, so the code that asked for it goes on running.
    d.exit_process = [this] { events.push_back("exit"); };
    // Returns at once without calling either callback, so no window is ever handed over.
    d.run_panel = [](const platform::PanelWindowOptions&, platform::BridgeHandler,
                     std::function<void(platform::PanelWindow&)>) {};
    d.create_tray_icon = [] { return RgbImage(64, 64, 1, 2, 3); };
    d.run_tray_icon = [this](const platform::TrayIconSpec& icon_spec) {
      if (tray_icon) tray_icon(icon_spec);
    };
    return d;
  }
};

}  // namespace zs::desktop::testing
