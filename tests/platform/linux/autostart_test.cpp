/*
 * Tests the text of the autostart desktop entry and the file operations that switch autostart on
 * and off. The text checks call the pure functions directly. The file checks work in a temporary
 * folder, writing, probing and deleting through one place value, and compare the written file with
 * the text function's own output.
 */
#include "platform/autostart.hpp"
#include "platform/linux/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

using test::read_file;

class autostart_folder : public test::TempFolderTest {
 protected:
  autostart_folder() : TempFolderTest("zs_autostart_") {}
  // The folder lies two levels below root_, so the write has to create parents as well.
  AutoStartPlace place() const { return {root_ / "config" / "autostart"}; }
  fs::path entry() const { return root_ / "config" / "autostart" / "zelvaro-server.desktop"; }
};

TEST(desktop_entry, exec_argument_quoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // The expected values are raw strings, so each backslash shown is in the file. Two escapings
  // stack: the quoted argument puts a backslash before a quote, dollar, backtick or backslash,
  // then the desktop file's string rules double every backslash. So $ becomes \\$ and one
  // backslash becomes four. A percent sign is doubled because a single one starts a field code,
  // and a real newline turns into the two characters \n.
  const Case cases[] = {
      {"/opt/zs/zelvaro-server", R"("/opt/zs/zelvaro-server")"},
      {"/home/a b/My \"Apps\"/zs", R"("/home/a b/My \\"Apps\\"/zs")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%/zs", R"("/x/100%%/zs")"},
      {"/x/line\nbreak", R"("/x/line\nbreak")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(desktop_entry, whole_file_with_and_without_flag) {
  EXPECT_EQ(desktop_entry_text("/opt/my apps/zs", false),
            "[Desktop Entry]\nType=Application\nName=Zelvaro Server\n"
            "Exec=\"/opt/my apps/zs\"\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(desktop_entry_text("/opt/zs", true),
            "[Desktop Entry]\nType=Application\nName=Zelvaro Server\n"
            "Exec=\"/opt/zs\" --minimized\nX-GNOME-Autostart-enabled=true\n");
}

TEST_F(autostart_folder, write_creates_folder_and_presence_means_on) {
  EXPECT_FALSE(auto_start_entry_exists(place()));
  ASSERT_TRUE(write_auto_start_entry("/opt/zs", false, place()));
  EXPECT_TRUE(auto_start_entry_exists(place()));
  EXPECT_EQ(read_file(entry()), desktop_entry_text("/opt/zs", false));
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

  // Any content counts as on.
  std::ofstream(entry(), std::ios::trunc) << "foreign";
  EXPECT_TRUE(auto_start_entry_exists(place()));
}

TEST_F(autostart_folder, delete_once_then_false) {
  ASSERT_TRUE(write_auto_start_entry("/opt/zs", true, place()));
  EXPECT_TRUE(delete_auto_start_entry(place()));
  EXPECT_FALSE(auto_start_entry_exists(place()));
  EXPECT_FALSE(delete_auto_start_entry(place()));
  EXPECT_FALSE(delete_auto_start_entry({root_ / "never"}));
}

// A link planted at the entry's temporary name, pointing at a file of someone else: the entry is
// written as if the name were free, and the file the link pointed at keeps its content.
TEST_F(autostart_folder, link_planted_at_the_temporary_name_is_not_followed) {
  const fs::path target = root_ / "owned.txt";
  test::write_file(target, "owner's content");
  fs::create_directories(place().folder);
  // The link needs its parent folder, hence the create_directories call before it.
  fs::create_symlink(target, entry().string() + ".tmp");
  ASSERT_TRUE(write_auto_start_entry("/opt/zs", false, place()));
  EXPECT_EQ(read_file(target), "owner's content");
  EXPECT_EQ(read_file(entry()), desktop_entry_text("/opt/zs", false));
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry().string() + ".tmp")));
}

TEST_F(autostart_folder, write_fails_when_folder_cannot_be_made) {
  // A regular file at "config" blocks the creation of anything below it, whatever rights the test
  // runs with.
  std::ofstream(root_ / "config") << "a file where the folder should be";
  EXPECT_FALSE(write_auto_start_entry("/opt/zs", false, place()));
  EXPECT_FALSE(auto_start_entry_exists(place()));
}


}  // namespace
}  // namespace zs::platform
