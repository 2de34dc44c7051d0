// Lines about an event that may repeat many times a second (a flood refused), at most one per
// interval: the first occurrence is told at once, later ones are counted and told together
// once the interval since the last line has passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace zs {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

  // Counts `count` occurrences at `now`. Returns the number a line written now should name
  // (those counted since the last line, these included), or 0 when no line is due yet.
  std::size_t note(Clock::time_point now, std::size_t count = 1) {
    pending_ += count;
    if (last_ && now - *last_ < interval_) return 0;
    last_ = now;
    const std::size_t told = pending_;
    pending_ = 0;
    return told;
  }

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::size_t pending_ = 0;
};

}  // namespace zs
