/*
 * Checks that raising the descriptor limit moves the soft limit up to the hard one and that a
 * second raise changes nothing. The work happens in a forked child, which reports through its exit
 * code: 0 for success, 2 to 7 for the step that failed.
 */
#include "platform/descriptor_limit.hpp"
#include "support/cannot_run.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zs::platform {
namespace {

// In a child process, so the test's own limit stays as it is.
TEST(descriptor_limit, raise_lifts_the_soft_limit_to_the_hard_one) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 128) ZS_CANNOT_RUN("the hard descriptor limit is 128 or lower (ulimit -Hn)");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low = lim;
    low.rlim_cur = 128;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(2);
    if (descriptor_limit() != std::optional<std::size_t>(128)) _exit(3);
    raise_descriptor_limit();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur <= 128 || now.rlim_cur > now.rlim_max) _exit(4);
    // With an unlimited hard limit, the soft one only has to exceed 128, as checked above.
    if (now.rlim_max != RLIM_INFINITY && now.rlim_cur != now.rlim_max) _exit(5);
    if (descriptor_limit() != std::optional<std::size_t>(now.rlim_cur)) _exit(6);
    raise_descriptor_limit();  // at the hard limit already: no change
    rlimit again{};
    getrlimit(RLIMIT_NOFILE, &again);
    _exit(again.rlim_cur == now.rlim_cur ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zs::platform
