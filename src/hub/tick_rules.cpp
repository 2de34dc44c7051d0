#include "hub/tick_rules.hpp"

#include "readers/game_name.hpp"

#include <algorithm>
#include <utility>

namespace zs {

TickResult TickRules::tick(double now, std::vector<ProcessRecord> processes,
                           std::optional<std::int64_t> foreground_pid, bool fps_smoothing) {
  std::stable_sort(processes.begin(), processes.end(),
                   [](const ProcessRecord& a, const ProcessRecord& b) { return a.fps > b.fps; });
  // Sorted by rate, the active processes are the leading entries.
  const auto active_end = std::find_if(processes.begin(), processes.end(),
                                       [](const ProcessRecord& p) { return p.fps < ACTIVE_FPS; });
  auto selected = processes.end();

  // The game in the foreground takes the lock.
  if (foreground_pid) {
    const auto fg = std::find_if(processes.begin(), active_end, [&](const ProcessRecord& p) {
      return p.process_id == *foreground_pid;
    });
    if (fg != active_end) {
      locked_game_name_ = fg->name;
      locked_game_time_ = now;
    }
  }

  // The followed game is kept at any rate while it is listed; a missing one keeps its lock
  // for LOCK_EXPIRY seconds.
  if (locked_game_name_) {
    selected = std::find_if(processes.begin(), processes.end(),
                            [&](const ProcessRecord& p) { return p.name == *locked_game_name_; });
    if (selected != processes.end()) {
      locked_game_time_ = now;
    } else if (now - locked_game_time_ > LOCK_EXPIRY) {
      locked_game_name_.reset();
    }
  }

  // Otherwise the fastest active process, even while a lock waits for its game.
  if (selected == processes.end() && processes.begin() != active_end) {
    selected = processes.begin();
    locked_game_name_ = selected->name;
    locked_game_time_ = now;
  }

  TickResult result;
  std::int64_t sample = 0;
  if (selected != processes.end()) {
    int raw = selected->fps;
    sample = selected->time;
    if (fps_smoothing) {
      if (raw > SPIKE_FPS && last_raw_fps_ > 0) raw = last_raw_fps_;
      fps_history_[history_next_] = raw;
      history_next_ = (history_next_ + 1) % HISTORY_SIZE;
      history_size_ = std::min(history_size_ + 1, HISTORY_SIZE);
      last_raw_fps_ = raw;
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < history_size_; ++k) sum += fps_history_[k];
      // Integer division cuts the fraction off, as the rate is a whole number.
      result.fps = static_cast<int>(sum / static_cast<std::int64_t>(history_size_));
    } else {
      result.fps = raw;
    }
    if (selected->name != cached_name_) {
      cached_name_ = selected->name;
      cached_id_ = unicode_lower(cached_name_);
    }
    result.game = selected->name;
    result.game_id = cached_id_;
    result.selected = std::move(*selected);
  }

  // A sample time that stops changing means the game stopped presenting.
  if (sample != last_rtss_time_) {
    last_rtss_time_ = sample;
    last_rtss_update_ts_ = now;
  }
  if (now - last_rtss_update_ts_ > STALE_AFTER) result.fps = 0;
  return result;
}

bool TickRules::emission_due(double now) {
  if (now - last_broadcast_time_ < EMISSION_INTERVAL) return false;
  last_broadcast_time_ = now;
  return true;
}

}  // namespace zs
