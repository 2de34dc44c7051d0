// The settings file config.json: the input is the file's content, written into this process's
// scratch folder. Whatever it holds, loading never throws; an object read from it is written
// back in the settings form to the same value, and a change keeps every other member.
#include "fuzz_support.hpp"

#include "json/json.hpp"
#include "json/settings_form.hpp"
#include "shell/settings.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zs::fuzz::as_text(data, size);
  const auto file = zs::fuzz::scratch_folder() / "config.json";
  zs::fuzz::write_file(file, input);

  const zs::Json config = zs::load_config(file);
  (void)zs::config_flag(config, zs::SETTING_START_MINIMIZED);
  (void)zs::config_flag(config, zs::SETTING_FPS_SMOOTHING);
  (void)zs::is_set(config);
  const std::string text = zs::json::to_settings_text(config);
  for (const char c : text) ZS_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  ZS_FUZZ_CHECK(zs::Json::parse(text) == config);

  zs::update_config(file, [](zs::Json& record) { record[std::string(zs::SETTING_FPS_SMOOTHING)] = true; });
  const zs::Json after = zs::load_config(file);
  ZS_FUZZ_CHECK(after.is_object());
  ZS_FUZZ_CHECK(zs::config_flag(after, zs::SETTING_FPS_SMOOTHING));
  if (config.is_object()) {
    for (const auto& [key, value] : config.items()) {
      if (key == zs::SETTING_FPS_SMOOTHING) continue;
      const auto it = after.find(key);
      ZS_FUZZ_CHECK(it != after.end() && *it == value);
    }
  }
  return 0;
}
