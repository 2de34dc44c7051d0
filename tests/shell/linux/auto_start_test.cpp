/*
 * Drives the start-with-login switch on a folder inside the test's own temporary one, so the
 * user's real autostart entries stay untouched. Switching on writes a desktop entry there, and the
 * minimized flag in it is taken from the settings file at that moment.
 */
#include "shell/auto_start.hpp"

#include "platform/linux/desktop_entry.hpp"
#include "platform/process_env.hpp"
#include "shell/settings.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zs {
namespace {

namespace fs = std::filesystem;

using test::read_file;

class auto_start_switch : public test::TempFolderTest {
 protected:
  auto_start_switch() : TempFolderTest("zs_auto_start_") {}
  platform::AutoStartPlace place() const { return {root_ / "autostart"}; }
  fs::path config() const { return root_ / "config.json"; }
  std::string entry() const { return read_file(root_ / "autostart" / platform::AUTOSTART_FILE_NAME); }
  void set_minimized(const Json& value) {
    update_config(config(), [&](Json& cfg) { cfg[std::string(SETTING_START_MINIMIZED)] = value; });
  }
  // The spaces and quotes in this path force the Exec line to be quoted and escaped.
  const fs::path exe_ = "/opt/Zelvaro \"Server\"/zelvaro-server";
};

TEST_F(auto_start_switch, on_twice_then_off_then_off_again) {
  EXPECT_FALSE(is_auto_start_enabled(place()));
  EXPECT_TRUE(enable_auto_start_for(exe_, config(), place()));
  EXPECT_TRUE(enable_auto_start_for(exe_, config(), place()));
  EXPECT_TRUE(is_auto_start_enabled(place()));
  // Two escapes stack up: quoting turns " into \", then the desktop entry's string rule doubles
  // the backslash, giving \\" in the file.
  EXPECT_NE(entry().find(R"(Exec="/opt/Zelvaro \\"Server\\"/zelvaro-server")" "\n"), std::string::npos);
  EXPECT_TRUE(disable_auto_start(place()));
  EXPECT_FALSE(is_auto_start_enabled(place()));
  EXPECT_FALSE(disable_auto_start(place()));
  EXPECT_FALSE(fs::exists(config()));  // the switch never writes the settings file
}

TEST_F(auto_start_switch, minimized_setting_decides_flag_at_each_write) {
  struct Case {
    const char* stored;  // start_minimized as JSON text
    bool flag;
  };
  const Case cases[] = {
      {"true", true}, {"false", false}, {"\"false\"", true}, {"1", true}, {"0", false}, {"null", false},
  };
  // The entry is rewritten without switching off in between, so a flag left over from the case
  // before would show: "true" is followed directly by "false".
  for (const auto& c : cases) {
    set_minimized(json::parse(c.stored));
    ASSERT_TRUE(enable_auto_start_for(exe_, config(), place())) << c.stored;
    EXPECT_EQ(entry(), platform::desktop_entry_text(exe_, c.flag)) << c.stored;
  }
}

// The path depends on where the test was built, so the expected argument is made from the running
// executable.
TEST_F(auto_start_switch, running_executable_written) {
  ASSERT_TRUE(enable_auto_start(config(), place()));
  EXPECT_NE(entry().find(platform::desktop_exec_argument(platform::executable_path().string())),
            std::string::npos);
}


}  // namespace
}  // namespace zs
