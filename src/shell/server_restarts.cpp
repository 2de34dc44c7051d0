#include "shell/server_restarts.hpp"

#include <algorithm>

namespace zs {

std::optional<std::chrono::milliseconds> ServerRestarts::failed(time_point now) {
  if (serving_since_ && now - *serving_since_ >= policy_.good_run) failures_ = 0;
  serving_since_.reset();
  ++failures_;
  if (failures_ > policy_.most_in_a_row) return std::nullopt;
  std::chrono::milliseconds wait = policy_.first_wait;
  for (int i = 1; i < failures_ && wait < policy_.longest_wait; ++i) wait *= 2;
  return std::min(wait, policy_.longest_wait);
}

}  // namespace zs
