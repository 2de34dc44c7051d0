#include "platform/random_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

namespace zs::platform {
namespace {

TEST(random_bytes, fills_every_byte_and_draws_differ) {
  std::set<std::vector<std::uint8_t>> draws;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> bytes(32, 0);
    fill_random_bytes(bytes);
    draws.insert(bytes);
  }
  EXPECT_EQ(draws.size(), 8U);
  // A large request is filled to its end, not only its first part.
  std::vector<std::uint8_t> big(3 << 20, 0);
  fill_random_bytes(big);
  EXPECT_GT(std::count(big.end() - 4096, big.end(), std::uint8_t{0}), 0);  // about 16 zero bytes expected
  EXPECT_LT(std::count(big.end() - 4096, big.end(), std::uint8_t{0}), 100);
  std::array<std::uint8_t, 0> none{};
  EXPECT_NO_THROW(fill_random_bytes(none));
}

}  // namespace
}  // namespace zs::platform
