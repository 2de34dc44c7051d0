#include "platform/termination.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace zs::platform {
namespace {

// With the signals blocked, a raised one stays pending until the wait takes it.
TEST(termination, pending_signal_ends_the_wait) {
  block_termination_signals();
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(wait_for_termination_signal(), SIGTERM);
  ASSERT_EQ(std::raise(SIGINT), 0);
  EXPECT_EQ(wait_for_termination_signal(), SIGINT);
}

}  // namespace
}  // namespace zs::platform
