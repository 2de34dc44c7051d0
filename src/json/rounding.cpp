#include "json/rounding.hpp"

#include <charconv>
#include <cmath>

namespace zs {

double round_to(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // to_chars in fixed form rounds the exact binary value correctly (ties to even) and gives
  // the same digits on every build; reading the digits back yields the nearest double.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc{}) return value;
  double result = value;
  std::from_chars(buf, end, result);
  return result;
}

}  // namespace zs
