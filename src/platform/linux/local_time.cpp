/*
 * Uses the reentrant localtime_r; a failed conversion gives a zeroed tm.
 */
#include "platform/local_time.hpp"

namespace zs::platform {

std::tm to_local_time(std::time_t t) noexcept {
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return std::tm{};
  return out;
}

}  // namespace zs::platform
