#include "shell/settings.hpp"

#include "json/settings_form.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "shell/settings_fixture.hpp"

#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zs {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

using test::settings_file;

// Defaults stand in for a file that does not parse, but are not merged into one that does:
// {"language": "pt"} comes back without start_minimized. Even "[1, 2]" is handed on, so a caller
// cannot count on getting an object.
TEST_F(settings_file, load_gives_default_record_unless_file_parses) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    const char* loaded;   // in the settings file form
  };
  const Case cases[] = {
      {"missing", nullptr, R"({"start_minimized": false})"},
      {"empty", "", R"({"start_minimized": false})"},
      {"broken", R"({"language": "pt",)", R"({"start_minimized": false})"},
      {"bad utf-8", "{\"language\": \"\xC3\"}", R"({"start_minimized": false})"},
      {"partial, not merged", R"({"language": "pt"})", R"({"language": "pt"})"},
      {"order kept", R"({"z": 1, "fps_smoothing": true, "a": [1]})",
       R"({"z": 1, "fps_smoothing": true, "a": [1]})"},
      {"not an object", "[1, 2]", "[1, 2]"},
  };
  for (const auto& c : cases) {
    // The file of the case before has to go, or the case without a file would read it.
    fs::remove(config());
    if (c.content != nullptr) write_file(config(), c.content);
    EXPECT_EQ(json::to_settings_text(load_config(config())), c.loaded) << c.name;
  }
  // A folder where the file should be cannot be read either.
  fs::remove(config());
  fs::create_directory(config());
  EXPECT_EQ(load_config(config()), default_config());
}

TEST_F(settings_file, change_writes_exact_file_form) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* after;
  };
  const Case cases[] = {
      {"first change", nullptr, R"({"start_minimized": false, "fps_smoothing": true})"},
      {"key order kept, nothing added", R"({"language": "pt"})",
       R"({"language": "pt", "fps_smoothing": true})"},
      {"broken file replaced", "{not json", R"({"start_minimized": false, "fps_smoothing": true})"},
      {"non-object replaced", "\"text\"", R"({"start_minimized": false, "fps_smoothing": true})"},
      {"existing key changed in place, unknown keys carried",
       R"({"fps_smoothing": false, "extra": {"x": [1, 2.5]}})",
       R"({"fps_smoothing": true, "extra": {"x": [1, 2.5]}})"},
      {"allowed origins carried", R"({"allowed_origins": ["https://my-dashboard.example"], "language": "pt"})",
       R"({"allowed_origins": ["https://my-dashboard.example"], "language": "pt", "fps_smoothing": true})"},
      {"web server address carried", R"({"lhm_url": "http://u:p@192.168.1.20:8085", "language": "pt"})",
       R"({"lhm_url": "http://u:p@192.168.1.20:8085", "language": "pt", "fps_smoothing": true})"},
  };
  for (const auto& c : cases) {
    fs::remove(config());
    if (c.before != nullptr) write_file(config(), c.before);
    update_config(config(), [](Json& cfg) { cfg["fps_smoothing"] = true; });
    EXPECT_EQ(read_file(config()), c.after) << c.name;
  }
}

TEST(settings, allowed_origins_are_the_texts_of_an_array) {
  const struct {
    const char* config;
    std::vector<std::string> origins;
  } cases[] = {
      {R"({"allowed_origins": ["https://a.example", "http://b.example:8080"]})", {"https://a.example", "http://b.example:8080"}},
      {R"({"allowed_origins": ["https://a.example", 7, null, ["x"], {"y": 1}, true, "x"]})", {"https://a.example", "x"}},
      {R"({"allowed_origins": []})", {}},
      {R"({"allowed_origins": "https://a.example"})", {}},
      {R"({"allowed_origins": {"0": "https://a.example"}})", {}},
      {R"({"allowed_origins": null})", {}},
      {R"({"language": "pt"})", {}},
      {R"(["allowed_origins", ["https://a.example"]])", {}},
      {R"("https://a.example")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_origins_setting(json::parse(c.config)), c.origins) << c.config;
}

TEST(settings, preferred_address_is_a_dotted_ipv4_text) {
  const struct {
    const char* config;
    std::optional<std::string> address;
  } cases[] = {
      {R"({"preferred_address": "192.168.1.20"})", "192.168.1.20"},
      {R"({"preferred_address": "10.0.0.7", "language": "pt"})", "10.0.0.7"},
      {R"({"preferred_address": ""})", std::nullopt},
      {R"({"preferred_address": "192.168.1"})", std::nullopt},
      {R"({"preferred_address": "my-pc.local"})", std::nullopt},
      {R"({"preferred_address": " 192.168.1.20"})", std::nullopt},
      {R"({"preferred_address": 3232235796})", std::nullopt},
      {R"({"preferred_address": ["192.168.1.20"]})", std::nullopt},
      {R"({"preferred_address": null})", std::nullopt},
      {R"({"language": "pt"})", std::nullopt},
      {R"(["preferred_address", "192.168.1.20"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preferred_address_setting(json::parse(c.config)), c.address) << c.config;
}

TEST(settings, lhm_url_is_a_text_or_the_default) {
  const struct {
    const char* config;
    const char* url;
  } cases[] = {
      {R"({"lhm_url": "http://192.168.1.20:9000"})", "http://192.168.1.20:9000"},
      {R"({"lhm_url": "http://admin:secret@127.0.0.1:8085"})", "http://admin:secret@127.0.0.1:8085"},
      {R"({"language": "pt"})", "http://127.0.0.1:8085"},
      {R"({"lhm_url": ""})", "http://127.0.0.1:8085"},
      {R"({"lhm_url": "  "})", "http://127.0.0.1:8085"},
      {R"({"lhm_url": 8085})", "http://127.0.0.1:8085"},
      {R"({"lhm_url": null})", "http://127.0.0.1:8085"},
      {R"(["lhm_url", "http://x"])", "http://127.0.0.1:8085"},
  };
  for (const auto& c : cases) EXPECT_EQ(lhm_url_setting(json::parse(c.config)), c.url) << c.config;
}

TEST_F(settings_file, non_ascii_written_as_escapes) {
  // Read from the file raw (UTF-8) and escaped; both come back escaped, a surrogate pair beyond
  // U+FFFF.
  write_file(config(), "{\"name\": \"Jo\xC3\xA3o \xF0\x9F\x8E\xAE\", \"k\": \"\\u00e9\\ud83d\\ude00\"}");
  update_config(config(), [](Json& cfg) { cfg["language"] = "\xE4\xB8\xAD\xE6\x96\x87"; });
  EXPECT_EQ(read_file(config()),
            R"({"name": "Jo\u00e3o \ud83c\udfae", "k": "\u00e9\ud83d\ude00", "language": "\u4e2d\u6587"})");
  // Loading turns the escapes back into UTF-8, so callers do not see the file's escaped form.
  EXPECT_EQ(load_config(config())["language"], "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(settings_file, save_writes_whole_record_without_line_break) {
  Json cfg = default_config();
  cfg["language"] = "de";
  save_config(config(), cfg);
  EXPECT_EQ(read_file(config()), R"({"start_minimized": false, "language": "de"})");
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(root_ / "config.json.tmp"));
  EXPECT_EQ(load_config(config()), cfg);
}

// A temporary file that a crash left behind does not stop the next change.
TEST_F(settings_file, stale_temporary_file_does_not_block_changes) {
  write_file(config(), R"({"language": "pt"})");
  write_file(root_ / "config.json.tmp", R"({"language": "cut off by a cr)");
  update_config(config(), [](Json& cfg) { cfg["language"] = "en"; });
  EXPECT_EQ(read_file(config()), R"({"language": "en"})");
  // Nothing else is left beside the file (the stale file itself stays on Windows).
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_TRUE(entry.path() == config() || entry.path() == root_ / "config.json.tmp") << entry.path().string();
  }
}

TEST_F(settings_file, failed_write_leaves_old_file) {
  write_file(config(), R"({"language": "pt"})");
  // A folder under the temporary file's name cannot be opened for writing, which makes both calls
  // below fail before they reach the real file.
  fs::create_directory(root_ / "config.json.tmp");  // in the way of the temporary file
  update_config(config(), [](Json& cfg) { cfg["language"] = "en"; });
  save_config(config(), default_config());
  EXPECT_EQ(read_file(config()), R"({"language": "pt"})");

  // A save into a folder that does not exist just does nothing.
  save_config(root_ / "missing" / "config.json", default_config());
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(settings_file, throwing_change_writes_nothing) {
  write_file(config(), R"({"language": "pt"})");
  // The record is already changed when the exception comes, so this shows that writing happens
  // only after the change returns. The exception does not reach the caller either.
  update_config(config(), [](Json& cfg) {
    cfg["language"] = "en";
    throw std::runtime_error("no");
  });
  EXPECT_EQ(read_file(config()), R"({"language": "pt"})");
}

// The threads change different keys, but each change rewrites the whole file. If loading and
// writing were not one guarded step, a thread could write back an old value of the other's key and
// a count would end below 200.
TEST_F(settings_file, concurrent_changes_lose_nothing) {
  constexpr int kRounds = 200;
  auto bump = [this](const char* key) {
    for (int i = 0; i < kRounds; ++i) {
      update_config(config(), [key](Json& cfg) {
        // The first round finds no key and starts at 1, so 200 rounds end at exactly 200.
        cfg[key] = cfg.contains(key) ? cfg[key].get<int>() + 1 : 1;
      });
    }
  };
  std::thread a(bump, "a");
  std::thread b(bump, "b");
  a.join();
  b.join();
  const Json cfg = load_config(config());
  EXPECT_EQ(cfg["a"], kRounds);
  EXPECT_EQ(cfg["b"], kRounds);
}

// Zero of either sign, null, the empty string and empty containers count as off, all else here as
// on. The text "false" is on because it is not empty, and [0] is on because it has an element. The
// largest number is 2^64-1, which does not fit a signed 64-bit integer.
TEST(settings_values, set_test) {
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {
      {"true", true},      {"false", false},     {"1", true},       {"0", false},
      {"-2", true},        {"0.0", false},       {"-0.0", false},   {"0.5", true},
      {"\"x\"", true},     {"\"false\"", true},  {"\"0\"", true},   {"\"\"", false},
      {"null", false},     {"[]", false},        {"[0]", true},     {"{}", false},
      {"{\"a\": 0}", true}, {"18446744073709551615", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_set(json::parse(c.value)), c.set) << c.value;
}

TEST(settings_values, flag_of_record) {
  EXPECT_FALSE(config_flag(default_config(), SETTING_START_MINIMIZED));
  EXPECT_TRUE(config_flag(json::parse(R"({"start_minimized": "false"})"), SETTING_START_MINIMIZED));
  EXPECT_FALSE(config_flag(json::parse(R"({"language": "pt"})"), SETTING_START_MINIMIZED));
  // An array has no keys to look up; asking it for a flag gives off and does not throw.
  EXPECT_FALSE(config_flag(json::parse(R"([1])"), SETTING_START_MINIMIZED));
}

}  // namespace
}  // namespace zs
