// Custom names against files that are not regular files (a FIFO).
#include "readers/custom_names.hpp"

#include <gtest/gtest.h>

#include "readers/custom_names_fixture.hpp"
#include "support/files.hpp"

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace zs {
namespace {

namespace fs = std::filesystem;

using test::custom_names;

TEST_F(custom_names, file_that_is_not_regular_is_not_waited_on) {
  // A FIFO with no writer: opening it for reading the usual way waits for ever.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(load_custom_names(file_), Json::object());
  load_game_name_mapping(table_, file_);
  EXPECT_EQ(table_.size(), 41u);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_custom_name("cs2", "Mine", table_, file_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error saving custom name: cannot read " + file_.string() + ": not a regular file\n");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left in place
  EXPECT_EQ(table_.find("cs2"), "Counter-Strike 2");

  // A FIFO at the temporary file's place fails the write at once as well.
  fs::remove(file_);
  ASSERT_EQ(::mkfifo(tmp().c_str(), 0600), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(save_custom_name("cs2", "Mine", table_, file_));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error saving custom name: cannot open " + tmp().string() + " for writing: not a regular file\n");
  EXPECT_FALSE(fs::exists(file_));
}

// A link planted at the temporary file's name, pointing at a file of someone else outside the
// folder: the save goes through as if the name were free (the link is removed, not followed), and
// the file it pointed at keeps its content.
TEST_F(custom_names, link_planted_at_the_temporary_name_is_not_followed) {
  using test::read_file;
  const fs::path outside = dir_.string() + "_outside";
  fs::remove_all(outside);
  fs::create_directories(outside);
  const fs::path target = outside / "owned.txt";
  test::write_file(target, "owner's content");

  ASSERT_TRUE(save_custom_name("cs2", "Old", table_, file_));
  fs::create_symlink(target, tmp());
  EXPECT_TRUE(save_custom_name("cs2", "New", table_, file_));
  EXPECT_EQ(read_file(target), "owner's content");
  EXPECT_EQ(read_file(file_), "{\n    \"cs2\": \"New\"\n}");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp())));
  EXPECT_EQ(table_.find("cs2"), "New");
  fs::remove_all(outside);
}

}  // namespace
}  // namespace zs
