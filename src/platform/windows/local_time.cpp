/*
 * Converts a time to local calendar fields, all zero on failure.
 */
#include "platform/local_time.hpp"

namespace zs::platform {

std::tm to_local_time(std::time_t t) noexcept {
  std::tm out{};
  if (localtime_s(&out, &t) != 0) return std::tm{};
  return out;
}

}  // namespace zs::platform
