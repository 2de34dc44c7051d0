#include "shell/settings.hpp"

#include "json/settings_form.hpp"

#include <gtest/gtest.h>

#include "shell/settings_fixture.hpp"

#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace zs {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

using test::settings_file;

TEST_F(settings_file, deep_or_fifo_file_is_an_invalid_file) {
  // Nested past the parser's bound: read as a broken file, and replaced by the first change.
  write_file(config(), R"({"language": )" + std::string(30'000, '[') + std::string(30'000, ']') + "}");
  EXPECT_EQ(load_config(config()), default_config());
  update_config(config(), [](Json& c) { c["fps_smoothing"] = true; });
  EXPECT_EQ(read_file(config()), R"({"start_minimized": false, "fps_smoothing": true})");

  // A FIFO in the file's place is not waited on (it has no writer): it reads as an unreadable
  // file, which the first change replaces like a broken one.
  fs::remove(config());
  ASSERT_EQ(::mkfifo(config().c_str(), 0600), 0);
  EXPECT_EQ(load_config(config()), default_config());
  update_config(config(), [](Json& c) { c["fps_smoothing"] = true; });
  EXPECT_EQ(read_file(config()), R"({"start_minimized": false, "fps_smoothing": true})");
  // ... nor at the temporary file's place.
  fs::remove(config());
  ASSERT_EQ(::mkfifo((root_ / "config.json.tmp").c_str(), 0600), 0);
  update_config(config(), [](Json& c) { c["fps_smoothing"] = true; });
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_TRUE(fs::is_fifo(root_ / "config.json.tmp"));
}

}  // namespace
}  // namespace zs
