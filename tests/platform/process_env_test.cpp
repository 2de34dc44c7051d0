#include "platform/process_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zs::platform {
namespace {

TEST(process_env, executable_and_variables) {
  EXPECT_EQ(executable_path().filename(), "platform_tests");
  ASSERT_EQ(setenv("ZS_PROCESS_ENV_TEST", "", 1), 0);
  EXPECT_EQ(get_env("ZS_PROCESS_ENV_TEST"), std::optional<std::string>(""));
  ASSERT_EQ(unsetenv("ZS_PROCESS_ENV_TEST"), 0);
  EXPECT_EQ(get_env("ZS_PROCESS_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace zs::platform
