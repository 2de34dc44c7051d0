#include "shell/settings.hpp"

#include "common/lan_address.hpp"

#include "json/settings_form.hpp"
#include "platform/regular_file.hpp"

#include <mutex>
#include <string>
#include <system_error>

namespace zs {
namespace {

namespace fs = std::filesystem;

std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

Json load_unlocked(const fs::path& config_file) {
  try {
    // Only a regular file is read, and opening it never waits (a FIFO in its place would).
    platform::FileRead read = platform::read_regular_file(config_file);
    if (read.status != platform::FileRead::Status::ok) return default_config();
    return json::parse(read.bytes);
  } catch (...) {
    // Parse errors (nesting past the parser's bound included) and allocation failures alike give
    // the default record.
    return default_config();
  }
}

// The new content goes to config.json.tmp first (on Windows, when that name is taken, to a name
// beside it), a file made anew (never one reached through a link planted at that name) and
// flushed to the disk; only then is it renamed over the old one.
void save_unlocked(const fs::path& config_file, const Json& config) {
  try {
    const std::string text = json::to_settings_text(config);
    fs::path tmp = config_file;
    tmp += ".tmp";
    const platform::NewFileWrite written = platform::write_new_regular_file(tmp, text);
    if (written.error) {
      // At "open" nothing of ours was created (the folder is read-only, or something is in the
      // way); later, the cut-off temporary file goes.
      if (written.step != "open") {
        std::error_code ignored;
        fs::remove(written.made, ignored);
      }
      return;
    }
    if (platform::replace_regular_file(written.made, config_file)) {
      std::error_code ignored;
      fs::remove(written.made, ignored);
    }
  } catch (...) {
    // A lost change is all that happens.
  }
}

}  // namespace

Json default_config() {
  Json config = Json::object();
  config[std::string(SETTING_START_MINIMIZED)] = false;
  return config;
}

Json load_config(const fs::path& config_file) {
  std::lock_guard guard(settings_lock());
  return load_unlocked(config_file);
}

void save_config(const fs::path& config_file, const Json& config) {
  std::lock_guard guard(settings_lock());
  save_unlocked(config_file, config);
}

void update_config(const fs::path& config_file, const std::function<void(Json&)>& change) {
  try {
    std::lock_guard guard(settings_lock());
    Json config = load_unlocked(config_file);
    if (!config.is_object()) config = default_config();
    change(config);
    save_unlocked(config_file, config);
  } catch (...) {
    // The change failed before anything was written.
  }
}

bool is_set(const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::boolean: return value.get<bool>();
    case T::number_integer: return value.get<std::int64_t>() != 0;
    case T::number_unsigned: return value.get<std::uint64_t>() != 0;
    case T::number_float: return value.get<double>() != 0.0;
    case T::string: return !value.get_ref<const std::string&>().empty();
    case T::array:
    case T::object: return !value.empty();
    case T::binary: return !value.get_binary().empty();
    case T::null:
    case T::discarded: return false;
  }
  return false;
}

bool config_flag(const Json& config, std::string_view key) {
  if (!config.is_object()) return false;
  const auto it = config.find(std::string(key));
  return it != config.end() && is_set(*it);
}

std::vector<std::string> allowed_origins_setting(const Json& config) {
  std::vector<std::string> out;
  if (!config.is_object()) return out;
  const auto it = config.find(std::string(SETTING_ALLOWED_ORIGINS));
  if (it == config.end() || !it->is_array()) return out;
  for (const auto& entry : *it)
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  return out;
}

std::optional<std::string> preferred_address_setting(const Json& config) {
  if (!config.is_object()) return std::nullopt;
  const auto it = config.find(std::string(SETTING_PREFERRED_ADDRESS));
  if (it == config.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (!is_dotted_ipv4(text)) return std::nullopt;
  return text;
}

std::string lhm_url_setting(const Json& config) {
  std::string fallback = "http://127.0.0.1:8085";
  if (!config.is_object()) return fallback;
  const auto it = config.find(std::string(SETTING_LHM_URL));
  if (it == config.end() || !it->is_string()) return fallback;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return fallback;
  return text;
}

}  // namespace zs
