// The panel command queue: texts ("show", "hide", "quit") from any thread to the panel's
// background routine, first in first out, unbounded.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace zs::desktop {

class CommandQueue {
 public:
  void put(std::string command) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(command));
  }
  // The oldest command, without waiting; none when the queue is empty.
  std::optional<std::string> get_nowait() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::string front = std::move(items_.front());
    items_.pop_front();
    return front;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> items_;
};

}  // namespace zs::desktop
