#include "desktop/panel_records.hpp"

#include "json/settings_form.hpp"

#include <initializer_list>

namespace zs::desktop {
namespace {

Json member_or(const Json& config, std::string_view key, Json fallback) {
  if (!config.is_object()) return fallback;
  auto it = config.find(std::string(key));
  return it == config.end() ? fallback : *it;
}

}  // namespace

Json panel_settings(const Json& config, bool autostart, std::string_view system_language) {
  Json settings = Json::object();
  settings["autostart"] = autostart;
  settings["minimized"] = member_or(config, "start_minimized", false);
  settings["smoothing"] = member_or(config, "fps_smoothing", false);
  settings["language"] = member_or(config, "language", std::string(system_language));
  return settings;
}

Json panel_data(std::string_view ip, std::string_view qr_base64, std::int64_t clients, std::string_view game,
                const Json& server_error, const Json& missing, const Json& frame_capture,
                const std::vector<LanAddress>* addresses, std::string_view preferred_address) {
  Json data = Json::object();
  data["ip"] = std::string(ip);
  data["qr_base64"] = std::string(qr_base64);
  data["clients"] = clients;
  data["game"] = std::string(game);
  if (!server_error.is_null()) data["server_error"] = server_error;
  if (!missing.is_null()) data["missing_sources"] = missing;
  if (!frame_capture.is_null()) data["frame_capture"] = frame_capture;
  if (addresses != nullptr) {
    Json list = Json::array();
    for (const LanAddress& entry : *addresses) {
      Json item = Json::object();
      item["ip"] = entry.ip;
      item["adapter"] = entry.adapter;
      list.push_back(std::move(item));
    }
    data["addresses"] = std::move(list);
    data["preferred_address"] = std::string(preferred_address);
  }
  return data;
}

Json missing_sources(const std::vector<SourceStatus>& sources) {
  auto any_ok = [&sources](std::initializer_list<std::string_view> names) {
    for (const SourceStatus& s : sources) {
      if (s.state != SourceState::ok) continue;
      for (const std::string_view name : names) {
        if (s.name == name) return true;
      }
    }
    return false;
  };
  Json missing = Json::array();
  if (!any_ok({"presentmon", "rtss"})) missing.push_back("fps");
  if (!any_ok({"afterburner", "lhm_wmi", "lhm_http", "ohm_wmi", "acpi"})) missing.push_back("cpu_temp");
  return missing;
}

std::string record_text(const Json& record) { return json::to_settings_text(record); }

std::string load_settings_script(const Json& settings) {
  return "if(window.loadSettings) window.loadSettings(" + record_text(settings) + ");";
}

std::string update_data_script(const Json& data) {
  return "if(window.updateData) window.updateData(" + record_text(data) + ");";
}

std::string panel_page_url(const std::filesystem::path& page) {
  std::string text = page.string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
  return "file:///" + text;
}

std::filesystem::path panel_page_file(const std::filesystem::path& resource_folder) {
  return resource_folder / "static" / "desktop" / "index.html";
}

std::string donation_page_address(std::string_view host, std::string_view account) {
  return "https://" + std::string(host) + "/cgi-bin/webscr?cmd=_donations&business=" + std::string(account) +
         "&currency_code=BRL&source=url";
}

}  // namespace zs::desktop
