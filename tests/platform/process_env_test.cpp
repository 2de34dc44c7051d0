/*
 * Checks the test program's own path, then takes one variable through a value with a space, an
 * empty value and removal, reading it back after each step. Where EMPTY_ENV_VALUES_KEPT is false,
 * an empty value must read as absent.
 */
#include "platform/process_env.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"

namespace zs::platform {
namespace {

TEST(process_env, executable_and_variables) {
  EXPECT_TRUE(executable_path().is_absolute());
  EXPECT_EQ(executable_path().stem(), "platform_tests");  // platform_tests.exe on Windows
  ASSERT_TRUE(test::set_env("ZS_PROCESS_ENV_TEST", "x y"));
  EXPECT_EQ(get_env("ZS_PROCESS_ENV_TEST"), std::optional<std::string>("x y"));
  ASSERT_TRUE(test::set_env("ZS_PROCESS_ENV_TEST", ""));
  EXPECT_EQ(get_env("ZS_PROCESS_ENV_TEST"),
            test::EMPTY_ENV_VALUES_KEPT ? std::optional<std::string>("") : std::nullopt);
  ASSERT_TRUE(test::unset_env("ZS_PROCESS_ENV_TEST"));
  EXPECT_EQ(get_env("ZS_PROCESS_ENV_TEST"), std::nullopt);
}

}  // namespace
}  // namespace zs::platform
