/*
 * Checks that without DISPLAY the foreground process is reported as none, on a repeated call as
 * well.
 */
#include "platform/foreground.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zs::platform {
namespace {

TEST(foreground, no_display_gives_no_process) {
  ASSERT_EQ(unsetenv("DISPLAY"), 0);
  EXPECT_EQ(foreground_process_id(), std::nullopt);
  EXPECT_EQ(foreground_process_id(), std::nullopt);
}

}  // namespace
}  // namespace zs::platform
