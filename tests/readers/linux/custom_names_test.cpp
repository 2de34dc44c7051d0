// Custom names against files that are not regular files (a FIFO).
#include "readers/custom_names.hpp"

#include <gtest/gtest.h>

#include "readers/custom_names_fixture.hpp"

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

}  // namespace
}  // namespace zs
