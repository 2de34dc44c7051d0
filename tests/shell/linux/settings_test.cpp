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

// A link planted at config.json.tmp, pointing at a file of someone else outside the folder: the
// change is saved as if the name were free (the link goes, it is not followed), and the file it
// pointed at keeps its content.
TEST_F(settings_file, link_planted_at_the_temporary_name_is_not_followed) {
  const fs::path outside = root_.string() + "_outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  const fs::path target = outside / "owned.txt";
  write_file(target, "owner's content");
  write_file(config(), R"({"language": "pt"})");
  fs::create_symlink(target, root_ / "config.json.tmp");

  update_config(config(), [](Json& cfg) { cfg["language"] = "en"; });
  EXPECT_EQ(read_file(target), "owner's content");
  EXPECT_EQ(read_file(config()), R"({"language": "en"})");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(config())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "config.json.tmp")));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace zs
