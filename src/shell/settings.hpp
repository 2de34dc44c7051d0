// The settings file config.json in the storage folder: one JSON object on one line (see
// json/settings_form.hpp). Nothing is cached: every operation reads the file afresh, and every
// change rewrites the whole file. Keys the program does not know are carried along unchanged.
//
// Writes go to "config.json.tmp" beside the file, which is then renamed over it, so a crash or a
// failed write never leaves a cut-off settings file. Reads and writes of this process are
// serialised by one lock, so two changes made at the same moment both survive.
#pragma once

#include "json/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// Known keys of the settings record.
inline constexpr std::string_view SETTING_START_MINIMIZED = "start_minimized";
inline constexpr std::string_view SETTING_FPS_SMOOTHING = "fps_smoothing";
inline constexpr std::string_view SETTING_LANGUAGE = "language";
// Origins of web pages that may use the server besides those it always accepts
// (web/origin_policy.hpp), such as "https://my-dashboard.example". Read once, at start; the
// program never writes it.
inline constexpr std::string_view SETTING_ALLOWED_ORIGINS = "allowed_origins";
// The address the user picked in the panel for the QR code, GET /api/ip and the mDNS record
// (common/lan_address.hpp), such as "192.168.1.20": it wins while one of the machine's
// reachable adapters holds it. Written by the panel; absent means the automatic choice.
inline constexpr std::string_view SETTING_PREFERRED_ADDRESS = "preferred_address";

// The address of LibreHardwareMonitor's web server, such as "http://127.0.0.1:8085" or
// "http://user:password@192.168.1.20:8085" (the user-info is sent as basic authentication).
// Read once, at start; the program never writes it.
inline constexpr std::string_view SETTING_LHM_URL = "lhm_url";

// {"start_minimized": false}: what load_config returns when the file is missing or unreadable.
// It is never merged into a record read from the file.
Json default_config();

// The parsed content of `config_file` (also a JSON value that is not an object), or the default
// record when the file is missing, cannot be read or is not valid JSON. Never throws.
Json load_config(const std::filesystem::path& config_file);

// Writes `config` to `config_file` in the settings file form. A failure (folder not writable,
// file locked) is swallowed: the change is lost and the previous file stays as it was.
void save_config(const std::filesystem::path& config_file, const Json& config);

// One read-modify-write under the settings lock: loads the record, hands it to `change`, saves
// the result. A file whose content is not an object is treated like a broken one: `change`
// starts from the default record. Never throws; a throwing `change` leaves the file untouched.
void update_config(const std::filesystem::path& config_file,
                   const std::function<void(Json&)>& change);

// The condition test of settings values: true, a non-zero number, or a non-empty text, array or
// object. false, 0, "", null, [] and {} are unset. No type is required: "false" is set.
bool is_set(const Json& value);

// is_set of config[key]; false when `config` is not an object or lacks the key.
bool config_flag(const Json& config, std::string_view key);

// The texts of config["allowed_origins"] in their order. A record that is not an object, a
// missing key, a value that is not an array: none; members that are not texts are passed over.
std::vector<std::string> allowed_origins_setting(const Json& config);

// config["preferred_address"] when it is a text in dotted IPv4 form; nothing otherwise (a
// record that is not an object, a missing key, another type, an empty or malformed text).
std::optional<std::string> preferred_address_setting(const Json& config);

// config["lhm_url"] when it is a non-blank text, else "http://127.0.0.1:8085".
std::string lhm_url_setting(const Json& config);

}  // namespace zs
