#include "desktop/tray_menu.hpp"

#include "common/app_constants.hpp"

#include <exception>

namespace zs::desktop {

std::string get_status_text() { return std::string(TRAY_STATUS_TEXT); }

std::string get_status_text(const DesktopDeps& deps) {
  if (deps.server_failure) {
    const Json failure = deps.server_failure();
    if (failure.is_object()) {
      const std::string lang = deps.system_language ? deps.system_language() : std::string("en");
      const auto text = failure.find(lang == "pt" ? "pt" : "en");
      if (text != failure.end() && text->is_string()) {
        return std::string(APP_NAME) + ": " + text->get<std::string>();
      }
    }
  }
  return get_status_text();
}

void toggle_auto_start_tray(const DesktopDeps& deps) {
  if (deps.is_auto_start_enabled()) {
    deps.disable_auto_start();
  } else {
    deps.enable_auto_start();
  }
}

std::vector<platform::TrayMenuItem> build_tray_menu(ServerGUI& gui) {
  const DesktopDeps& deps = gui.deps();
  auto separator = [] {
    platform::TrayMenuItem item;
    item.text = std::string(TRAY_SEPARATOR);
    item.enabled = false;
    return item;
  };
  std::vector<platform::TrayMenuItem> menu;

  platform::TrayMenuItem status;
  status.text_function = [&deps] { return get_status_text(deps); };
  status.enabled = false;
  menu.push_back(std::move(status));
  menu.push_back(separator());

  platform::TrayMenuItem open;
  open.text = deps.t("open_panel");
  open.action = [&gui](platform::TrayControl&) { gui.queue.put("show"); };
  open.is_default = true;
  menu.push_back(std::move(open));
  menu.push_back(separator());

  platform::TrayMenuItem auto_start;
  auto_start.text = deps.t("start_with_windows");
  auto_start.action = [&deps](platform::TrayControl&) { toggle_auto_start_tray(deps); };
  auto_start.checked = [&deps] { return deps.is_auto_start_enabled(); };
  menu.push_back(std::move(auto_start));
  menu.push_back(separator());

  platform::TrayMenuItem quit;
  quit.text = deps.t("exit");
  quit.action = [&gui](platform::TrayControl& icon) {
    gui.queue.put("quit");
    icon.stop();
  };
  menu.push_back(std::move(quit));
  return menu;
}

void run_tray(ServerGUI& gui) {
  const DesktopDeps& deps = gui.deps();
  try {
    deps.log_info("Starting Tray Thread");
    platform::TrayIconSpec icon_spec;
    icon_spec.name = std::string(APP_NAME);
    icon_spec.image = deps.create_tray_icon();
    icon_spec.title = std::string(APP_NAME);
    icon_spec.menu = build_tray_menu(gui);
    deps.run_tray_icon(icon_spec);
  } catch (const std::exception& e) {
    deps.log_error_with_details(std::string("Tray Thread Failed: ") + e.what(), std::current_exception());
  } catch (...) {
    deps.log_error_with_details("Tray Thread Failed: unknown error", std::current_exception());
  }
}

}  // namespace zs::desktop
