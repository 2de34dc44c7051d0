// The two records the program hands to the panel page, and the script text that hands them
// over. Both are JSON on one line with ", " between members and ": " after keys, every
// character outside ASCII as a \u escape.
#pragma once

#include "common/source_status.hpp"
#include "common/lan_address.hpp"
#include "json/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zs::desktop {

// Panel settings: autostart, then the settings record's start_minimized, fps_smoothing and
// language as stored (false, false and system_language when absent, or when the record is
// not an object).
Json panel_settings(const Json& config, bool autostart, std::string_view system_language);

// Panel data: ip, qr_base64, clients, game; then, only when the server thread has failed,
// server_error: why, as {"en": ..., "pt": ...}, for the panel's status; then, when the program
// lists its sources, missing_sources: the values no source gives (see missing_sources below);
// then, only while the frame-capture fix has something to say, frame_capture
// (FrameCaptureFix::record); then, only when `addresses` is given, addresses: the reachable
// addresses [{"ip", "adapter"}, ...] the user may pick from, and preferred_address: the pick
// stored in config.json, "" for none.
Json panel_data(std::string_view ip, std::string_view qr_base64, std::int64_t clients, std::string_view game,
                const Json& server_error = Json(), const Json& missing_sources = Json(),
                const Json& frame_capture = Json(), const std::vector<LanAddress>* addresses = nullptr,
                std::string_view preferred_address = {});

// The values the panel warns of when no source of theirs is ok, in this order: "fps" (PresentMon,
// RTSS) and "cpu_temp" (Afterburner, LibreHardwareMonitor over WMI or HTTP, OpenHardwareMonitor,
// the ACPI thermal zone). A list, empty when each has a source.
Json missing_sources(const std::vector<SourceStatus>& sources);

// The record as the script text carries it.
std::string record_text(const Json& record);

// "if(window.loadSettings) window.loadSettings(<settings>);"
std::string load_settings_script(const Json& settings);
// "if(window.updateData) window.updateData(<data>);"
std::string update_data_script(const Json& data);

// "file:///" followed by the page's full path with backslashes turned into forward slashes,
// nothing else changed (a path that starts with "/" keeps a single one: file:///home/...).
std::string panel_page_url(const std::filesystem::path& page);

// The page inside the resource folder: static/desktop/index.html.
std::filesystem::path panel_page_file(const std::filesystem::path& resource_folder);

// https://<host>/cgi-bin/webscr?cmd=_donations&business=<account>&currency_code=BRL&source=url
std::string donation_page_address(std::string_view host, std::string_view account);

}  // namespace zs::desktop
