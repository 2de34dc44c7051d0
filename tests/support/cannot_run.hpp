// A test that cannot run here for a missing tool, right or package ends with
// ZS_CANNOT_RUN(reason), in a test body or a fixture's SetUp:
//
//   if (!zbarimg) ZS_CANNOT_RUN("zbarimg (zbar-tools) is not installed");
//
// Under CI (the environment variable CI is "true") the test fails with the reason; elsewhere it
// is skipped with it (GTEST_SKIP, which CTest reports as Skipped).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zs::test {

inline bool in_ci() {
  const char* value = std::getenv("CI");
  return value != nullptr && std::strcmp(value, "true") == 0;
}

}  // namespace zs::test

#define ZS_CANNOT_RUN(reason)                                                  \
  do {                                                                         \
    if (::zs::test::in_ci()) {                                                 \
      GTEST_FAIL() << "cannot run here, and CI=true: " << (reason);            \
    } else {                                                                   \
      GTEST_SKIP() << "cannot run here: " << (reason);                         \
    }                                                                          \
  } while (false)
