#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zs::platform {
namespace {

namespace fs = std::filesystem;

// flock locks belong to the open file description, so a second open in this same process
// contends with the first just as another process would.
TEST(single_instance, second_holder_is_refused) {
  const fs::path dir = fs::temp_directory_path() / "zs_single_instance_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir.c_str(), 1), 0);
  EXPECT_TRUE(check_single_instance());
  EXPECT_TRUE(fs::exists(dir / "ZelvaroServerMutex_v1"));
  EXPECT_FALSE(check_single_instance());
  EXPECT_FALSE(check_single_instance());
}

TEST(single_instance, failing_calls_count_as_only_instance) {
  const fs::path dir = fs::temp_directory_path() / "zs_single_instance_missing" / "no" / "such";
  ASSERT_EQ(setenv("XDG_RUNTIME_DIR", dir.c_str(), 1), 0);
  EXPECT_TRUE(check_single_instance());
  EXPECT_TRUE(check_single_instance());
}

}  // namespace
}  // namespace zs::platform
