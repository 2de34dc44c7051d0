/*
 * Closes standard input, has it refilled, and checks through /proc that the null device took its
 * place.
 */
#include "platform/process_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace zs::platform {
namespace {

TEST(process_identity, missing_standard_stream_gets_null_device) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  ensure_standard_streams();
  const bool open_now = ::fcntl(0, F_GETFD) != -1;
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/0", ec);
  ::dup2(saved, 0);
  ::close(saved);
  // Checked after the real input is back, so a failure cannot leave later tests without it.
  EXPECT_TRUE(open_now);
  EXPECT_EQ(target, std::filesystem::path("/dev/null"));
}

}  // namespace
}  // namespace zs::platform
