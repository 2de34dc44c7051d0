/*
 * Checks round_to, which rounds a double to a number of decimals by its exact binary value and
 * sends true ties to the even digit. A table covers ties and near ties; the other tests cover
 * signed zero and values that have to come back unchanged.
 */
#include "json/rounding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zs {
namespace {

// Each expectation follows the exact binary value of the input (shown where it matters).
TEST(rounding, ties_to_even_on_exact_binary_value) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // Multiplying by a power of ten first would create false ties: 1.05 * 10 comes out as exactly
  // 10.5 and would go to the even 10, giving 1.0, while the stored value lies above the half and
  // must give 1.1.
  const std::vector<Case> cases = {
      {812.5, 0, 812.0},          // exact tie
      {813.5, 0, 814.0},
      {0.5, 0, 0.0},
      {1.5, 0, 2.0},
      {0.125, 2, 0.12},           // exact tie
      {0.375, 2, 0.38},
      {2.675, 2, 2.67},           // 2.67499999999999982236...
      {1000.0 / 6, 2, 166.67},
      {1000.0 / 60, 2, 16.67},
      {1000.0 / 144, 2, 6.94},
      {1.05, 1, 1.1},             // 1.05000000000000004440...
      {0.05, 1, 0.1},             // 0.05000000000000000277...
      {0.15, 1, 0.1},             // 0.14999999999999999444...
      {0.25, 1, 0.2},             // exact tie
      {0.35, 1, 0.3},             // 0.34999999999999997779...
      {40.05, 1, 40.0},           // 40.04999999999999715782...
      {-2.5, 0, -2.0},
      {-0.125, 2, -0.12},
      {-1.05, 1, -1.1},
      {16.0, 1, 16.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  }
}

TEST(rounding, negative_half_keeps_its_sign) {
  const double r = round_to(-0.5, 0);
  EXPECT_EQ(r, 0.0);
  // Needed besides the comparison above, since -0.0 == 0.0 is true.
  EXPECT_TRUE(std::signbit(r));
}

TEST(rounding, non_finite_passes_through) {
  // NaN is unequal even to itself, so EXPECT_EQ could not be used.
  EXPECT_TRUE(std::isnan(round_to(std::nan(""), 2)));
  EXPECT_EQ(round_to(INFINITY, 1), INFINITY);
  EXPECT_EQ(round_to(1e300, 2), 1e300);
}

}  // namespace
}  // namespace zs
